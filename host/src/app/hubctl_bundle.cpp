// hubctl bundle: an offline bundle checked or installed without the window and without any
// network, with the trust of an online install: the manifest's signature with the keys this
// build trusts, each installer's size and SHA-256 from that manifest, and the copy in the
// download folder is what runs.
#include "app/hubctl_bundle.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "bundle/bundle_copy.h"
#include "bundle/bundle_reader.h"
#include "commands/register.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "crypto/sha256.h"
#include "platform/platform.h"
#include "products/launch.h"
#include "products/plugin_hosts.h"

namespace hub {
namespace {

constexpr int kFailed = 1;

struct InstallOptions {
  std::vector<std::string> products;
  bool ignore_running_hosts = false;
};

Json line(const bundle::BundleRelease& release) {
  return {{"productId", release.entry.release.product_id},
          {"version", release.entry.release.version}};
}

void print_failure(Json out, std::string_view error) {
  out["ok"] = false;
  out["error"] = error;
  std::cout << out.dump() << std::endl;
}

ErrorOr<bundle::ReadBundle> read(const std::string& folder) {
  return bundle::read_bundle(path_from_utf8(folder), check_release_manifest);
}

int verify(const std::string& folder) {
  auto bundle = read(folder);
  if (!bundle) {
    std::cerr << bundle.error().message() << "\n";
    return kFailed;
  }
  int status = 0;
  for (const auto& release : bundle->releases) {
    auto checked = bundle::check_installer(*bundle, release, make_sha256);
    if (!checked) {
      print_failure(line(release), checked.error().message());
      status = kFailed;
      continue;
    }
    auto out = line(release);
    out["ok"] = true;
    std::cout << out.dump() << std::endl;
  }
  return status;
}

// Windows Installer's "done, restart to finish" codes count as success, as in the window.
bool installer_succeeded(std::uint32_t code) {
  return code == 0 || code == 3010 || code == 1641;
}

// A system that keeps only the low eight bits of a status would turn 256 into success.
int status_for(std::uint32_t code) {
  return (code & 0xFF) == 0 ? kFailed : static_cast<int>(code);
}

int install_one(const bundle::ReadBundle& bundle, const bundle::BundleRelease& release,
                const InstallOptions& options) {
  auto name = bundle::product_name(bundle.manifest, release.entry.release.product_id);
  if (!options.ignore_running_hosts) {
    auto hosts = match_running_hosts(known_plugin_hosts(), platform::running_executables());
    if (!hosts.empty()) {
      print_failure(line(release), plugin_host_text(hosts, name));
      return kFailed;
    }
  }
  InstallerDownloadServices services{.fetcher = nullptr, .sha256 = make_sha256};
  auto copied = bundle::copy_installer(bundle, release, installer_folder(), services);
  if (!copied) {
    print_failure(line(release), copied.error().message());
    return kFailed;
  }
  auto ended = launch_installer(copied->path, make_sha256, LaunchWait::UntilExit);
  if (!ended) {
    print_failure(line(release), ended.error().message());
    return kFailed;
  }
  auto out = line(release);
  out["exitCode"] = *ended ? Json(**ended) : Json(nullptr);
  if (*ended && !installer_succeeded(**ended)) {
    print_failure(out, concat("The installer of ", name, " ", release.entry.release.version,
                              " ended with code ", **ended));
    return status_for(**ended);
  }
  out["ok"] = true;
  std::cout << out.dump() << std::endl;
  return 0;
}

int install(const std::string& folder, const InstallOptions& options) {
  auto bundle = read(folder);
  if (!bundle) {
    std::cerr << bundle.error().message() << "\n";
    return kFailed;
  }
  auto chosen = [&](const bundle::BundleRelease& release) {
    return options.products.empty() ||
           std::ranges::find(options.products, release.entry.release.product_id) !=
               options.products.end();
  };
  for (const auto& product : options.products) {
    if (std::ranges::none_of(bundle->releases, [&](const bundle::BundleRelease& release) {
          return release.entry.release.product_id == product;
        })) {
      std::cerr << product << " is not in this bundle\n";
      return kFailed;
    }
  }
  for (const auto& release : bundle->releases) {
    if (!chosen(release)) continue;
    if (int status = install_one(*bundle, release, options); status != 0) return status;
  }
  return 0;
}

}  // namespace

std::optional<int> run_bundle_command(std::span<const std::string> arguments) {
  if (arguments.size() == 2 && arguments[0] == "verify") return verify(arguments[1]);
  if (arguments.size() < 2 || arguments[0] != "install") return std::nullopt;
  InstallOptions options;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] == "--ignore-running-hosts") {
      options.ignore_running_hosts = true;
    } else if (arguments[i] == "--product" && i + 1 < arguments.size()) {
      options.products.push_back(arguments[++i]);
    } else {
      return std::nullopt;
    }
  }
  return install(arguments[1], options);
}

}  // namespace hub
