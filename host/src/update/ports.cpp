/*
 * Assembles the ports of the running program: the network, signature check and archive reader come
 * from the caller, the rest from the platform layer and the installer marker.
 */
#include "update/ports.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace hub::update {

UpdatePorts system_update_ports(std::shared_ptr<const Fetcher> http,
                                decltype(UpdatePorts::verify) verify,
                                decltype(UpdatePorts::unzip) unzip) {
  UpdatePorts ports;
  ports.http = std::move(http);
  ports.verify = std::move(verify);
  ports.unzip = std::move(unzip);
  ports.start_installer = [](const std::string& program, const std::string& parameters) {
    return platform::start_installer(program, parameters);
  };
  ports.exit_process = [](int status) {
    // _Exit does not promise to flush the C streams, so buffered output could be lost without
    // this.
    std::fflush(nullptr);
    // At once: worker threads may be mid-call, and static destructors must not race them.
    std::_Exit(status);
  };
  ports.hub_arguments = [] { return platform::own_arguments(); };
  ports.installer_kind = running_installer_kind();
  return ports;
}

}  // namespace hub::update
