// Update packages: installed exactly as a verified package is, with the system's temporary
// folder moved into a sandbox. The archive is unpacked, the installer chosen, and its start
// refused so the Hub cleans up; after every input the sandbox must hold nothing at all, so a
// file written outside the updater folder, or left behind, is caught.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "archive/zip_reader.h"
#include "update/install.h"

namespace fs = std::filesystem;

namespace {

fs::path sandbox;  // holds the temporary folder two levels down, so ".." lands in view
fs::path temp;
constexpr std::string_view kUpdaterPrefix = "Halvane Hub-9.9.9-updater-";

void check(bool condition, std::string_view what) {
  if (condition) return;
  std::cerr << "zip_extract: " << what << "\n";
  std::abort();
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

enum class Updater { Allowed, Gone };

// Nothing in the sandbox but the temporary folder, the folders leading to it and, while an
// install runs, one updater folder with what was put in it.
void check_sandbox(Updater updater) {
  int updater_folders = 0;
  for (auto it = fs::recursive_directory_iterator(sandbox); it != fs::end(it); ++it) {
    const auto& path = it->path();
    check(!it->is_symlink(), "a symbolic link was written");
    if (path == temp || inside(temp, path)) continue;
    bool in_updater = inside(path, temp) &&
                      path.lexically_relative(temp).begin()->string().starts_with(kUpdaterPrefix);
    if (in_updater && path.parent_path() == temp) ++updater_folders;
    check(updater == Updater::Allowed && in_updater, "a file landed outside the updater folder");
  }
  check(updater_folders <= 1, "more than one updater folder");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  sandbox = base / ("hub-fuzz-zip-" + std::to_string(getpid()));
  temp = sandbox / "outer" / "temp";
  fs::remove_all(sandbox);
  fs::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view package(reinterpret_cast<const char*>(data), size);
  hub::update::UpdatePorts ports;
  ports.unzip = [](std::string_view archive, const fs::path& folder) {
    auto files = hub::archive::unzip_into(archive, folder);
    if (files) {
      for (const auto& file : *files) {
        check(file.is_relative() && inside(folder / file, folder), "an answered path escapes");
        check(fs::is_regular_file(fs::symlink_status(folder / file)),
              "an answered file is missing");
      }
    }
    check(folder.parent_path() == temp, "the updater folder is not in the temporary folder");
    check_sandbox(Updater::Allowed);
    return files;
  };
  ports.start_installer = [](const std::string&, const std::string&) -> std::intptr_t {
    check_sandbox(Updater::Allowed);
    return 2;  // file not found: the Hub removes its folder and carries on
  };
  ports.exit_process = [](int) { check(false, "the Hub would have exited"); };
  ports.hub_arguments = [] { return std::vector<std::string>{}; };
  (void)hub::update::install_update("9.9.9", package, {}, ports);
  check_sandbox(Updater::Gone);
  return 0;
}
