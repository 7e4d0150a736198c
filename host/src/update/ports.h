#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fetcher.h"
#include "update/installer_kind.h"

namespace hub::update {

// What the update facility needs from outside the core: the network, the signature check, the
// archive reader, and the way out of the process.
struct UpdatePorts {
  std::shared_ptr<const Fetcher> http;
  // Checks a minisign signature file (Base64) over `data` with a public-key file (Base64).
  std::function<ErrorOr<void>(std::string_view pubkey, std::string_view signature,
                              std::string_view data)>
      verify;
  // Unpacks a ZIP archive into `folder`; answers the files written, relative, in archive order.
  std::function<ErrorOr<std::vector<std::filesystem::path>>(std::string_view archive,
                                                            const std::filesystem::path& folder)>
      unzip;
  // ShellExecute "open" with SW_SHOW; answers the shell's code (32 or less is a failure).
  std::function<std::intptr_t(const std::string& program, const std::string& parameters)>
      start_installer;
  // Ends the process at once; returns only in tests.
  std::function<void(int status)> exit_process;
  // The Hub's own command-line arguments, all but the program path.
  std::function<std::vector<std::string>()> hub_arguments;
  InstallerKind installer_kind = InstallerKind::Unknown;
};

// The adapters given, with the operating system's start, exit and arguments and the marker's
// installer kind.
UpdatePorts system_update_ports(std::shared_ptr<const Fetcher> http,
                                decltype(UpdatePorts::verify) verify,
                                decltype(UpdatePorts::unzip) unzip);

}  // namespace hub::update
