// Other vendors' bundles found on disk: moduleinfo.json and Info.plist written into a bundle
// folder and read back as the installed-product scan reads them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"
#include "products/bundle_version.h"

namespace fs = std::filesystem;

namespace {

fs::path bundle;

void check(bool condition) {
  if (!condition) std::abort();
}

void write_or_remove(const fs::path& path, bool present, std::string_view text) {
  if (!present) {
    fs::remove(path);
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  bundle = base / ("hub-fuzz-bundle-" + std::to_string(getpid())) / "Other.vst3";
  fs::create_directories(bundle / "Contents" / "Resources");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(bundle.parent_path(), ignored);
  });
  return 0;
}

// Input: a byte whose two low bits say which files exist, then moduleinfo.json, a NUL, and
// Info.plist.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto cut = rest.find('\0');
  auto module_info = rest.substr(0, cut);
  auto plist = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  write_or_remove(bundle / "Contents" / "Resources" / "moduleinfo.json", data[0] & 1, module_info);
  write_or_remove(bundle / "Contents" / "Info.plist", data[0] & 2, plist);

  auto version = hub::read_bundle_version(bundle);
  if (!version) return 0;
  // The version travels to the page as JSON text and is shown trimmed.
  check(hub::is_valid_utf8(*version));
  check(hub::trim_unicode_whitespace(*version) == *version);
  if (!(data[0] & 1) || !hub::is_valid_utf8(module_info)) return 0;
  if (auto from_json = hub::version_from_module_info(module_info)) {
    check(!from_json->empty() && *from_json == *version);
  }
  return 0;
}
