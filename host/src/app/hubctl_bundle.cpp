// hubctl bundle: an offline bundle checked or installed without the window and without any
// network, with the trust of an online install: the manifest's signature with the keys this
// build trusts, each installer's size and SHA-256 from that manifest, and the copy in the
// download folder is what runs.
#include "app/hubctl_bundle.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "bundle/bundle_copy.h"
#include "bundle/bundle_reader.h"
#include "commands/register.h"
#include "core/app_info.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "crypto/sha256.h"
#include "platform/platform.h"
#include "products/launch.h"
#include "products/plugin_hosts.h"
#include "products/scanner.h"
#include "products/version_order.h"

namespace hub {
namespace {

// Also the status that stands in for an installer code that status_for cannot pass on.
constexpr int kFailed = 1;

struct InstallOptions {
  std::vector<std::string> products;
  bool ignore_running_hosts = false;
  bool allow_downgrade = false;
};

// The signed manifest's date is the bundle's: the index's "created" is only the index's note
// and no signature covers it.
std::string bundle_date(const bundle::ReadBundle& bundle) {
  auto date = bundle.manifest.find("generatedAt");
  return date != bundle.manifest.end() && date->is_string() ? date->get<std::string>() : "";
}

Json line(const bundle::ReadBundle& bundle, const bundle::BundleRelease& release) {
  return {{"productId", release.entry.release.product_id},
          {"version", release.entry.release.version},
          {"manifestGeneratedAt", bundle_date(bundle)}};
}

// Takes the line by value and adds to it, so fields the caller has already set, such as exitCode,
// stay in the failure line.
void print_failure(Json out, std::string_view error) {
  out["ok"] = false;
  out["error"] = error;
  std::cout << out.dump() << std::endl;
}

// Both commands read the bundle through here, so both apply the same manifest check, and neither
// reaches a release when reading fails.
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
      print_failure(line(*bundle, release), checked.error().message());
      status = kFailed;
      continue;
    }
    auto out = line(*bundle, release);
    out["ok"] = true;
    std::cout << out.dump() << std::endl;
  }
  return status;
}

// Windows Installer's "done, restart to finish" codes count as success, as in the window.
bool installer_succeeded(std::uint32_t code) {
  // 3010 says a restart is still needed, 1641 that the installer has already started one.
  return code == 0 || code == 3010 || code == 1641;
}

// A system that keeps only the low eight bits of a status would turn 256 into success.
int status_for(std::uint32_t code) {
  // 1603 is 0x643: its low byte is 0x43, so the code is returned whole. 256 and 512 have a zero
  // low byte and become 1.
  return (code & 0xFF) == 0 ? kFailed : static_cast<int>(code);
}

// What the computer has of each product the manifest describes, by the scan the window shows.
std::map<std::string, InstalledProduct> scan_installed(const bundle::ReadBundle& bundle) {
  std::map<std::string, InstalledProduct> installed;
  auto products = bundle.manifest.find("products");
  if (products == bundle.manifest.end() || !products->is_array()) return installed;
  for (const auto& value : *products) {
    // A product the scan cannot look for has no installed version to compare with.
    auto product = decode_product(value, "product");
    if (product) installed[product->id] = scan_product(*product, app::kPlatform);
  }
  return installed;
}

// Why a release may not run without --allow-downgrade: older than what is installed, or a
// second release of a product in this run. An installed version that cannot be read allows it.
std::optional<std::string> downgrade(const std::string& name, const std::string& version,
                                     const InstalledProduct* installed,
                                     const std::string* earlier_in_run) {
  if (earlier_in_run != nullptr) {
    return concat(name, " ", version, " is a second release of ", name, " in this run, after ",
                  *earlier_in_run, "; pass --allow-downgrade to install it anyway");
  }
  if (installed == nullptr || !installed->installed || !installed->version ||
      installed->version->empty()) {
    return std::nullopt;
  }
  if (compare_versions(version, *installed->version) >= 0) return std::nullopt;
  return concat(name, " ", version, " is older than the installed ", *installed->version,
                "; pass --allow-downgrade to install it anyway");
}

int install_one(const bundle::ReadBundle& bundle, const bundle::BundleRelease& release,
                const InstalledProduct* installed, const InstallOptions& options) {
  auto name = bundle::product_name(bundle.manifest, release.entry.release.product_id);
  InstallerDownloadServices services{.fetcher = nullptr, .sha256 = make_sha256};
  auto copied = bundle::copy_installer(bundle, release, installer_folder(), services);
  if (!copied) {
    print_failure(line(bundle, release), copied.error().message());
    return kFailed;
  }
  // Right before the start: a DAW opened during the copies counts too.
  if (!options.ignore_running_hosts) {
    std::vector<std::string> paths;
    if (installed != nullptr && installed->path) paths.push_back(*installed->path);
    auto hosts = running_plugin_hosts(paths);
    if (!hosts.empty()) {
      print_failure(line(bundle, release), plugin_host_text(hosts, name));
      return kFailed;
    }
  }
  auto ended = launch_installer(copied->path, make_sha256, LaunchWait::UntilExit);
  if (!ended) {
    print_failure(line(bundle, release), ended.error().message());
    return kFailed;
  }
  auto out = line(bundle, release);
  out["exitCode"] = *ended ? Json(**ended) : Json(nullptr);
  // No process to watch: success cannot be claimed.
  if (!*ended) {
    print_failure(out, concat("The installer of ", name, " ", release.entry.release.version,
                              " was started but its outcome cannot be known"));
    return kFailed;
  }
  if (!installer_succeeded(**ended)) {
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
  auto installed = scan_installed(*bundle);
  auto installed_of = [&](const std::string& product_id) -> const InstalledProduct* {
    auto found = installed.find(product_id);
    return found == installed.end() ? nullptr : &found->second;
  };
  // Every refusal is said before anything runs, so nothing is half done.
  if (!options.allow_downgrade) {
    std::map<std::string, std::string> in_run;
    bool refused = false;
    for (const auto& release : bundle->releases) {
      if (!chosen(release) || release.problem) continue;
      const auto& id = release.entry.release.product_id;
      auto earlier = in_run.find(id);
      auto why =
          downgrade(bundle::product_name(bundle->manifest, id), release.entry.release.version,
                    installed_of(id), earlier == in_run.end() ? nullptr : &earlier->second);
      if (why) {
        print_failure(line(*bundle, release), *why);
        refused = true;
      }
      in_run.emplace(id, release.entry.release.version);
    }
    if (refused) return kFailed;
  }
  for (const auto& release : bundle->releases) {
    if (!chosen(release)) continue;
    int status =
        install_one(*bundle, release, installed_of(release.entry.release.product_id), options);
    if (status != 0) return status;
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
    } else if (arguments[i] == "--allow-downgrade") {
      options.allow_downgrade = true;
    } else if (arguments[i] == "--product" && i + 1 < arguments.size()) {
      options.products.push_back(arguments[++i]);
    } else {
      return std::nullopt;
    }
  }
  return install(arguments[1], options);
}

}  // namespace hub
