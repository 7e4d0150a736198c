// The host's release-manifest check on any text: it answers a verdict, never crashes. Its
// canonical text must also be the stand-in services' byte for byte, since manifests are signed
// there and checked here, and a second pass over its own output must change nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "canonical_json.h"
#include "core/canonical_json.h"
#include "crypto/manifest_trust.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The key of tests/fixtures/manifest-verdicts.json, which signed the seeds: inputs near them
// reach the signature check itself.
const std::vector<hub::ManifestKey> kKeys = {
    {"production",
     "-----BEGIN PUBLIC KEY-----\n"
     "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAl89oFkyhAATmhRiNgZoM\n"
     "TSg+XgmzBvBdXfo0jHhj3YM45JENbw2k82DvwocH/6N2GWRP9WaxkUPwmiCC9kCM\n"
     "EXEEa+lDlP0mDcG9z1ZDekjCdIzsjIVSy4pzadv3F5ZHm7b/F3+FOpyKqgJlWbHp\n"
     "A8MgcxMF1zkNnq1beDk1GChdXRcokUKvrZX0vp6OanvmaTI+Crv296VkwyxQ/CQh\n"
     "+vpk7dHo+EJwzGIFQ73AT+eNTl4GS9x82hXhQdVJ9bOI6I5iN20M16krL6zlYw9o\n"
     "W8jokt8gO3FXZ9T5XVkur4DKhscyRrIQuR5euqamOsqwXXKCRLY8r8O8QHapFlk0\n"
     "QQIDAQAB\n"
     "-----END PUBLIC KEY-----\n"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hub::verify_release_manifest(text, kKeys);

  // As the host reads it: too deep a text is refused before any tree is built.
  auto document = hub::parse_outside_json(text);
  if (document.is_discarded()) return 0;
  auto ours = hub::canonical_json(document);
  auto theirs = devservices::canonical_json(devservices::Json::parse(text, nullptr, false));
  check(ours.has_value() == theirs.has_value());
  if (!ours) return 0;
  check(*ours == *theirs);
  auto again = hub::canonical_json(hub::Json::parse(*ours));
  check(again && *again == *ours);
  return 0;
}
