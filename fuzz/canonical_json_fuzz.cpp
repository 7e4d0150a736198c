// The stand-in services' canonical JSON, the text the release manifest is signed over: a
// document parsed, canonicalised, parsed again and canonicalised again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canonical_json.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = devservices::Json::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;
  auto first = devservices::canonical_json(document);
  if (!first) return 0;
  auto reparsed = devservices::Json::parse(*first, nullptr, false);
  check(!reparsed.is_discarded());
  auto second = devservices::canonical_json(reparsed);
  check(second.has_value() && *second == *first);
  return 0;
}
