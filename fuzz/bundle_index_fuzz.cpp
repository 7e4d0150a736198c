// The offline bundle's index on any text: it is read or refused, never crashes; what is read
// writes back to the same index; and a file name it lets through never leaves installers/.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bundle/bundle_index.h"
#include "bundle/bundle_room.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = hub::bundle::parse_bundle_index(text);
  if (!index) return 0;
  auto again = hub::bundle::parse_bundle_index(hub::bundle::write_bundle_index(*index));
  check(again.has_value() && again->created == index->created &&
        again->releases.size() == index->releases.size());
  for (std::size_t i = 0; i < index->releases.size(); ++i) {
    const auto& entry = index->releases[i];
    check(again->releases[i].release == entry.release && again->releases[i].file == entry.file);
    if (auto name = hub::bundle::installer_name_in(entry.file)) {
      check(name->find_first_of("/\\:") == std::string::npos && *name != ".." && *name != ".");
      check(hub::bundle::installer_file(*name) == entry.file);
    }
  }
  return 0;
}
