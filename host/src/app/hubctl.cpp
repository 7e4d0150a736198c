// hubctl: runs one Hub command without the window, through the same dispatcher and
// capability table, for tests, benchmarks and support staff.
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "app/hubctl_bundle.h"
#include "bridge/dispatcher.h"
#include "bundle/bundle_commands.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "commands/wine_prefix_commands.h"
#include "core/app_info.h"
#include "daw_bridge/status_text.h"
#include "diagnose/report_json.h"
#include "platform/desktop_user_start.h"
#include "platform/platform.h"
#include "update/installer_kind.h"

namespace {

// One lock serves both streams, so a progress line and an answer shown on the same terminal never
// cut into each other when they come from different threads.
std::mutex output;

// Each event becomes one compact JSON line, since dump() without an indent writes no line breaks;
// a reader can split standard error at newlines.
class StderrChannels final : public hub::ChannelSink {
 public:
  void channel_message(std::uint64_t channel, std::uint64_t index, hub::Json message) override {
    hub::Json line = {{"channel", channel}, {"index", index}, {"message", std::move(message)}};
    std::scoped_lock lock(output);
    std::cerr << line.dump() << "\n";
  }
  // The closing index goes under "end" instead of "index", which is how a reader tells the end of
  // a channel from a message on it.
  void channel_end(std::uint64_t channel, std::uint64_t index) override {
    hub::Json line = {{"channel", channel}, {"end", index}};
    std::scoped_lock lock(output);
    std::cerr << line.dump() << "\n";
  }
};

// Turns the dispatcher's callback into an exit status for call(). It only refers to the promise
// and the answer, which belong to the waiting caller, so both must outlive the reply. It must be
// answered exactly once: a second set_value would throw std::future_error.
class PromiseReply final : public hub::Reply {
 public:
  PromiseReply(std::promise<int>& done, hub::Json* answer) : done_(done), answer_(answer) {}
  void resolve(hub::Json result) override {
    {
      std::scoped_lock lock(output);
      // endl flushes at once, so a program reading update's output through a pipe sees the offer
      // while the download is still running.
      std::cout << result.dump() << std::endl;
    }
    // Stored before set_value, which wakes the caller: update() reads the answer as soon as call()
    // returns. The result is moved only here, after it has been printed.
    if (answer_) *answer_ = std::move(result);
    done_.set_value(0);
  }
  // Leaves the caller's answer untouched, so callers look at the status before they use it.
  void reject(std::string error) override {
    {
      std::scoped_lock lock(output);
      std::cerr << error << "\n";
    }
    done_.set_value(1);
  }

 private:
  std::promise<int>& done_;
  hub::Json* answer_;
};

// Returns the status for misuse, so callers can write return usage(). The 2 keeps it apart from a
// command's own 0 or 1 and from main's 101 for a failed setup.
int usage() {
  std::cerr
      << "usage: hubctl --version\n"
         "       hubctl invoke NAME [JSON-ARGS]\n"
         "       hubctl update [JSON-ARGS]\n"
         "       hubctl bundle verify DIR\n"
         "       hubctl bundle install DIR [--product ID]... [--ignore-running-hosts]\n"
         "                                 [--allow-downgrade]\n"
         "       hubctl start-hub [ARGS]...\n"
         "       hubctl diagnose [URL]... [--json]\n"
         "       hubctl bridge status|sync\n"
         "  invoke runs one command. Progress channels are passed as {\"__channel__\": N};\n"
         "  their messages go to standard error as JSON lines.\n"
         "  update installs the Hub's own update: hub_update_check (with JSON-ARGS, else a\n"
         "  7000 ms time limit) prints the offer or null; an offer is then downloaded\n"
         "  (hub_update_download, progress on channel 1) and installed (hub_update_install),\n"
         "  which starts the installer and ends hubctl with status 0.\n"
         "  bundle verify checks an offline bundle and prints one JSON line per release;\n"
         "  bundle install copies and runs its installers in the index's order, each waited\n"
         "  for, and stops at the first failure (see docs/bundles.md). It refuses, before\n"
         "  anything runs, a release older than the installed one and a second release of a\n"
         "  product, unless --allow-downgrade. Each line carries the signed manifest's date.\n"
         "  --version prints the version and the package this copy came from (msi, nsis, deb\n"
         "  or unknown).\n"
         "  start-hub starts the Hub beside hubctl with ARGS as the desktop's user, never with\n"
         "  administrator rights, and ends without waiting for it.\n"
         "  diagnose checks the connection to each URL, or to the Hub's own parties without\n"
         "  one, step by step (proxy, name, connect, tls, http), and prints a table or, with\n"
         "  --json, one JSON document; the status is 0 when every check passes, else 1.\n"
         "  bridge status prints yabridgectl's bridged folders and each plug-in's state;\n"
         "  bridge sync runs yabridgectl sync and prints its summary or its error line. The\n"
         "  status is 0 when yabridgectl was found and did as asked, else 1.\n";
  return 2;
}

// One call, answered on standard output or its error on standard error; the status is 0 or 1.
int call(hub::Dispatcher& dispatcher, const std::shared_ptr<hub::WindowContext>& window,
         const std::string& name, hub::Json args, hub::Json* answer = nullptr) {
  // The promise lives in this frame, not in the reply, so a reply dropped without an answer would
  // not break it: get() would wait forever. Every dispatched command has to resolve or reject.
  std::promise<int> done;
  auto status = done.get_future();
  dispatcher.dispatch(window, name, std::move(args), std::make_unique<PromiseReply>(done, answer));
  return status.get();
}

// The update commands take handles that live in this process only, so they run as one.
int update(hub::Dispatcher& dispatcher, const std::shared_ptr<hub::WindowContext>& window,
           hub::Json check_args) {
  hub::Json offer;
  // Two ways out share this return: a failed check gives its 1, and a null offer gives the check's
  // 0, so having nothing to update counts as success.
  if (int status = call(dispatcher, window, "hub_update_check", std::move(check_args), &offer);
      status != 0 || offer.is_null()) {
    return status;
  }
  hub::Json bytes;
  // Channel 1 is just a number chosen here; StderrChannels prints it back as "channel":1 on each
  // progress line.
  hub::Json download = {
      {"rid", offer["rid"]}, {"onEvent", {{"__channel__", 1}}}, {"timeout", 120000}};
  if (int status = call(dispatcher, window, "hub_update_download", std::move(download), &bytes)) {
    return status;
  }
  // The offer's handle is used a second time here, next to the download's whole answer, which is
  // itself the handle of the bytes.
  return call(dispatcher, window, "hub_update_install",
              {{"updateRid", offer["rid"]}, {"bytesRid", bytes}});
}

// The setup of a Hub update runs as administrator and starts the Hub again through this, so
// that the Hub runs as the user at the desktop.
int start_hub(std::span<const std::string> arguments) {
  auto self = hub::platform::own_executable();
  // The Hub beside hubctl, with hubctl's own extension (".exe" on Windows).
  auto program = self.parent_path() / "halvane-hub";
  // += appends to the name without a separator, where / would start a new path part: hubctl.exe
  // gives halvane-hub.exe, and an empty extension adds nothing.
  program += self.extension();
  if (auto started = hub::platform::start_as_desktop_user(program, arguments); !started) {
    std::cerr << started.error().message() << "\n";
    return 1;
  }
  return 0;
}

// Answers without printing, for diagnose to print in its own form.
class SilentReply final : public hub::Reply {
 public:
  // The expected carries either outcome through one promise. The lifetime and answer-once rules of
  // PromiseReply hold here too.
  explicit SilentReply(std::promise<std::expected<hub::Json, std::string>>& done) : done_(done) {}
  void resolve(hub::Json result) override { done_.set_value(std::move(result)); }
  void reject(std::string error) override { done_.set_value(std::unexpected(std::move(error))); }

 private:
  std::promise<std::expected<hub::Json, std::string>>& done_;
};

int diagnose(hub::Dispatcher& dispatcher, const std::shared_ptr<hub::WindowContext>& window,
             std::span<const std::string> words) {
  bool json = false;
  hub::Json urls = hub::Json::array();
  for (const auto& word : words) {
    // The flag may stand anywhere among the URLs. Any other word with two leading dashes ends in
    // the usage text before anything is dispatched, while a word with a single dash is taken as a
    // URL.
    if (word == "--json") {
      json = true;
    } else if (word.starts_with("--")) {
      return usage();
    } else {
      urls.push_back(word);
    }
  }
  // Without URLs the "urls" key is left out altogether rather than sent as an empty list; with a
  // and b the arguments are {"urls":["a","b"]}.
  hub::Json args = urls.empty() ? hub::Json::object() : hub::Json{{"urls", urls}};
  std::promise<std::expected<hub::Json, std::string>> done;
  auto answer = done.get_future();
  dispatcher.dispatch(window, "diagnose_connection", std::move(args),
                      std::make_unique<SilentReply>(done));
  auto result = answer.get();
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  if (json) {
    // Only the entries are printed; the outcome reaches the caller through the exit status below.
    std::cout << hub::Json{{"entries", (*result)["entries"]}}.dump(2) << "\n";
  } else {
    std::cout << hub::diagnose::table_text((*result)["entries"]);
  }
  return (*result)["outcome"] == "passed" ? 0 : 1;
}

// Answers plugin_bridge_status or plugin_bridge_sync in words.
int bridge(hub::Dispatcher& dispatcher, const std::shared_ptr<hub::WindowContext>& window,
           std::span<const std::string> words) {
  // The count is tested first, so words[0] is read only when it exists.
  if (words.size() != 1 || (words[0] != "status" && words[0] != "sync")) return usage();
  const bool syncing = words[0] == "sync";
  std::promise<std::expected<hub::Json, std::string>> done;
  auto answer = done.get_future();
  dispatcher.dispatch(window, syncing ? "plugin_bridge_sync" : "plugin_bridge_status",
                      hub::Json::object(), std::make_unique<SilentReply>(done));
  auto result = answer.get();
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  if (!syncing) {
    // Compared as JSON, so a missing or non-boolean "found" counts as not found. The same text is
    // printed either way, but on standard error with status 1 when nothing was found.
    bool found = (*result)["found"] == true;
    (found ? std::cout : std::cerr) << hub::daw_bridge::status_text(*result);
    return found ? 0 : 1;
  }
  // get<std::string>() throws on any other type, so the command must give a text "summary" with
  // the outcome "ok" and a text "error" with every other one.
  if ((*result)["outcome"] == "ok") {
    std::cout << (*result)["summary"].get<std::string>() << "\n";
    return 0;
  }
  std::cerr << (*result)["error"].get<std::string>() << "\n";
  return 1;
}

}  // namespace

// bundle, --version and start-hub are dealt with first and need no configuration, command table or
// workers. The other forms have their arguments checked, then share one dispatcher.
int main() {
  // The system's own reading of the command line, as UTF-8 on every system.
  std::vector<std::string> argv = hub::platform::own_arguments();
  // argv[0] is the first word after the program's name here, unlike in a usual main.
  if (!argv.empty() && argv[0] == "bundle") {
    auto status = hub::run_bundle_command(std::span(argv).subspan(1));
    std::cout.flush();
    // An empty status means the words after bundle were not understood. _Exit flushes no streams,
    // hence the flush before it.
    std::_Exit(status ? *status : usage());
  }
  // Accepted only alone; with more words it falls through to the check below and ends in the usage
  // text.
  if (argv.size() == 1 && argv[0] == "--version") {
    std::cout << "hubctl " << hub::app::kVersion << " ("
              << hub::update::installer_kind_name(hub::update::running_installer_kind()) << ")\n";
    std::cout.flush();
    std::_Exit(0);
  }
  if (!argv.empty() && argv[0] == "start-hub") {
    std::cerr.flush();
    std::_Exit(start_hub(std::span(argv).subspan(1)));
  }
  const bool diagnosing = !argv.empty() && argv[0] == "diagnose";
  const bool bridging = !argv.empty() && argv[0] == "bridge";
  const bool updating = !argv.empty() && argv[0] == "update";
  const std::size_t named = updating ? 0 : 1;  // update takes no command name
  // invoke needs 2 words and takes 3, update needs 1 and takes 2. With no words at all the size
  // test is already true, so argv[0] is not read. diagnose and bridge check their own words.
  if (!diagnosing && !bridging &&
      (argv.size() < 1 + named || argv.size() > 2 + named || (argv[0] != "invoke" && !updating))) {
    return usage();
  }
  // JSON arguments replace this default as a whole and are not merged with it: update {} sends no
  // timeout.
  hub::Json args = updating ? hub::Json{{"timeout", 7000}} : hub::Json::object();
  if (!diagnosing && !bridging && argv.size() == 2 + named) {
    // With exceptions turned off, bad text comes back as a discarded value instead of a throw.
    args = hub::Json::parse(argv[1 + named], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "hubctl: the arguments are not valid JSON\n";
      return 2;
    }
  }
  auto config = hub::build_configuration();
  if (!config) {
    std::cerr << "building the application configuration failed: " << config.error().message()
              << "\n";
    return 101;
  }
  // Everything is added to the table before the dispatcher and its workers exist, so no command
  // can run while the table is still changing.
  if (auto update = hub::register_update_facility((*config)->commands); !update) {
    std::cerr << "error while running Halvane Hub: " << update.error().message() << "\n";
    return 101;
  }
  // No window, so no dialog: only the test setting answers choose_folder here.
  if (!hub::bundle::register_choose_folder((*config)->commands, nullptr)) return 101;
  if (!hub::register_wine_prefix_commands((*config)->commands, nullptr)) return 101;
  // Registered only to refuse, so that a caller is told why the command cannot work here.
  auto restart = (*config)->commands.add(
      "restart_hub", {.handler = [](hub::CallContext&) -> hub::ErrorOr<hub::Json> {
        return hub::fail("restart_hub restarts the Hub window; hubctl has none");
      }});
  if (!restart) return 101;

  hub::WorkerPool workers(2);
  hub::Dispatcher dispatcher((*config)->commands, workers);
  auto window = std::make_shared<hub::WindowContext>();
  // With no window to supply it, the context is filled in by hand, and completely, before the
  // first dispatch.
  window->label = "hubctl";
  window->capability = hub::command_runner_capability();
  window->channels = std::make_shared<StderrChannels>();

  // The flags exclude each other, as each compares the same argv[0]. What remains is invoke, and
  // the size check above has made sure that argv[1] exists.
  int code = diagnosing ? diagnose(dispatcher, window, std::span(argv).subspan(1))
             : bridging ? bridge(dispatcher, window, std::span(argv).subspan(1))
             : updating ? update(dispatcher, window, std::move(args))
                        : call(dispatcher, window, argv[1], std::move(args));
  std::cout.flush();
  std::cerr.flush();
  // Ends without waiting for the workers or running destructors, as the window does.
  std::_Exit(code);
}
