// hubctl: runs one Hub command without the window, through the same dispatcher and
// capability table, for tests, benchmarks and support staff.
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/configuration.h"
#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "platform/platform.h"

namespace {

std::mutex output;

class StderrChannels final : public hub::ChannelSink {
 public:
  void channel_message(std::uint64_t channel, std::uint64_t index, hub::Json message) override {
    hub::Json line = {{"channel", channel}, {"index", index}, {"message", std::move(message)}};
    std::scoped_lock lock(output);
    std::cerr << line.dump() << "\n";
  }
  void channel_end(std::uint64_t channel, std::uint64_t index) override {
    hub::Json line = {{"channel", channel}, {"end", index}};
    std::scoped_lock lock(output);
    std::cerr << line.dump() << "\n";
  }
};

class PromiseReply final : public hub::Reply {
 public:
  explicit PromiseReply(std::promise<int>& done) : done_(done) {}
  void resolve(hub::Json result) override {
    {
      std::scoped_lock lock(output);
      std::cout << result.dump() << "\n";
    }
    done_.set_value(0);
  }
  void reject(std::string error) override {
    {
      std::scoped_lock lock(output);
      std::cerr << error << "\n";
    }
    done_.set_value(1);
  }

 private:
  std::promise<int>& done_;
};

int usage() {
  std::cerr << "usage: hubctl invoke NAME [JSON-ARGS]\n"
               "  Progress channels are passed as {\"__channel__\": N}; their messages go to\n"
               "  standard error as JSON lines.\n";
  return 2;
}

}  // namespace

int main() {
  // The system's own reading of the command line, as UTF-8 on every system.
  std::vector<std::string> argv = hub::platform::own_arguments();
  if (argv.size() < 2 || argv.size() > 3 || argv[0] != "invoke") return usage();
  hub::Json args = hub::Json::object();
  if (argv.size() == 3) {
    args = hub::Json::parse(argv[2], nullptr, false);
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
  if (auto update = hub::register_update_facility((*config)->commands); !update) {
    std::cerr << "error while running Halvane Hub: " << update.error().message() << "\n";
    return 101;
  }
  auto restart = (*config)->commands.add(
      "restart_hub", {.handler = [](hub::CallContext&) -> hub::ErrorOr<hub::Json> {
        return hub::fail("restart_hub restarts the Hub window; hubctl has none");
      }});
  if (!restart) return 101;

  hub::WorkerPool workers(2);
  hub::Dispatcher dispatcher((*config)->commands, workers);
  auto window = std::make_shared<hub::WindowContext>();
  window->label = "hubctl";
  window->capability = hub::command_runner_capability();
  window->channels = std::make_shared<StderrChannels>();

  std::promise<int> done;
  auto status = done.get_future();
  dispatcher.dispatch(window, argv[1], std::move(args), std::make_unique<PromiseReply>(done));
  int code = status.get();
  std::cout.flush();
  std::cerr.flush();
  // Ends without waiting for the workers or running destructors, as the window does.
  std::_Exit(code);
}
