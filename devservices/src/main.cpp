// halvane-devservices: the account service, download host and Hub update endpoint on
// loopback, for running and testing the Hub on one machine.

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "crypto.h"
#include "files.h"
#include "services.h"
#include "summary.h"

using namespace devservices;

namespace {

// Hands back the exit status instead of calling exit, so a failure leaves through main's own
// return and the locals built so far are destroyed.
int stop_with(const Error& error) {
  std::cerr << "halvane-devservices: " << error.message << std::endl;
  return 1;
}

// stop() is a no-op until the accept loop runs, so a very early signal waits for it briefly.
void stop(httplib::Server& server) {
  // At most 200 waits of 10 ms, two seconds in all, so a listener that never gets going cannot
  // hold up shutdown for good.
  for (int i = 0; i < 200 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.stop();
}

// Gives the port really bound, or a negative number on failure. With port 0 the system picks one,
// and the caller has to keep the answer because it is known nowhere else.
int bind(httplib::Server& server, int port) {
  // The library's default also sets SO_REUSEPORT, which lets a second instance share a port
  // and quietly take half the requests; a busy port must fail instead.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // Lets a restart bind again while connections of the previous run are still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  // bind_to_port answers only yes or no, so the requested port is passed on to match the other
  // branch.
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return stop_with(options.error());
  if (options->help) {
    std::cout << usage_text();
    return 0;
  }
  // By default a write to a connection the client has closed would raise SIGPIPE and end the
  // process; ignored, it becomes an ordinary write error.
  std::signal(SIGPIPE, SIG_IGN);

  auto state = open_state_dir(options->state_dir);
  if (!state) return stop_with(state.error());
  auto accounts = load_accounts(options->fixtures / "accounts.json");
  if (!accounts) return stop_with(accounts.error());
  if (accounts->empty()) return stop_with(Error{"the accounts fixture lists no account"});
  auto catalogue = load_catalogue(options->fixtures / "catalogue.json");
  if (!catalogue) return stop_with(catalogue.error());
  auto installers = build_installers(state->installer_cache(), *catalogue, options->hub_version);
  if (!installers) return stop_with(installers.error());
  // An option left empty keeps the built installer. The swap has to come before the digests are
  // printed and the packages signed, since both must describe the file that is offered.
  for (auto [given, slot] : {std::pair{&options->hub_msi, &installers->hub_msi},
                             std::pair{&options->hub_setup, &installers->hub_exe}}) {
    if (given->empty()) continue;
    auto package = hub_package(*given);
    if (!package) return stop_with(package.error());
    *slot = std::move(*package);
  }

  // Leaves before any port is bound, so digests can be printed while another instance is running.
  if (options->print_digests) {
    for (const auto& file : installers->products) {
      std::cout << file.sha256 << "  " << file.url_path << "\n";
    }
    std::cout << installers->hub_exe.sha256 << "  " << installers->hub_exe.url_path << "\n"
              << installers->hub_msi.sha256 << "  " << installers->hub_msi.url_path << "\n";
    return 0;
  }

  // Stop signals are taken by sigwait below; every thread made from here on blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // A new thread inherits its creator's mask, so this must precede the listeners and their
  // workers. A thread with SIGTERM unblocked could receive it and end the process without the
  // shutdown below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  AccountStore account_store(std::move(*accounts), options->token_ttl);
  SignInFlows flows;
  Switches switches(options->hub_version, options->hub_notes, options->signin_ttl);
  RequestLog log(state->request_log());
  // Holds references to main's locals, so they must outlive it. The servers are declared later and
  // thus destroyed first.
  Services services{.options = *options,
                    .state = *state,
                    .catalogue = *catalogue,
                    .installers = *installers,
                    .accounts = account_store,
                    .flows = flows,
                    .switches = switches,
                    .holds = {},
                    .log = log,
                    .download_secret = random_bytes(32),
                    .started = Clock::now()};
  const auto now = std::chrono::system_clock::to_time_t(services.started);
  auto msi_signatures = sign_update_package(*state, installers->hub_msi, now);
  auto exe_signatures = sign_update_package(*state, installers->hub_exe, now);
  if (!msi_signatures) return stop_with(msi_signatures.error());
  if (!exe_signatures) return stop_with(exe_signatures.error());
  services.msi_signatures = std::move(*msi_signatures);
  services.exe_signatures = std::move(*exe_signatures);

  httplib::Server api;
  httplib::SSLServer https(state->tls.server_certificate.c_str(), state->tls.server_key.c_str());
  if (!https.is_valid()) return stop_with(Error{"cannot load the TLS certificate and key"});
  // Stalled downloads hold a worker each; leave room for the rest.
  https.new_task_queue = [] { return new httplib::ThreadPool(16); };

  // The bound port is stored before the summary is written, because with port 0 the base addresses
  // cannot be formed any earlier.
  services.api_port = bind(api, options->api_port);
  if (services.api_port < 0) {
    return stop_with(Error{"cannot listen on 127.0.0.1:" + std::to_string(options->api_port)});
  }
  services.https_port = bind(https, options->https_port);
  if (services.https_port < 0) {
    return stop_with(Error{"cannot listen on 127.0.0.1:" + std::to_string(options->https_port)});
  }

  // The plain listener gets only the account API and admin paths; the sign-in page, downloads and
  // updates are on HTTPS alone.
  mount_common(api, services, "http");
  mount_account_api(api, services);
  mount_admin(api, services);
  mount_common(https, services, "https");
  mount_account_api(https, services);
  mount_signin_page(https, services);
  mount_download_host(https, services);
  mount_update_endpoint(https, services);
  mount_admin(https, services);

  // Written after both binds and before "ready", so whoever waits for that word finds the final
  // ports in the file.
  if (auto written = write_file(state->summary(), summary_document(services).dump(2) + "\n");
      !written) {
    return stop_with(written.error());
  }

  std::thread api_thread([&api] { api.listen_after_bind(); });
  std::thread https_thread([&https] { https.listen_after_bind(); });
  std::cout << "ready" << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Raised before the servers stop, because each accept loop waits for its workers and a handler
  // that watches the flag can then finish.
  services.stopping = true;
  stop(api);
  stop(https);
  // The threads use the servers and services on this stack, and destroying a thread that was not
  // joined would terminate the process.
  api_thread.join();
  https_thread.join();
  return 0;
}
