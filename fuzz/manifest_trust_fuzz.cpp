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
     "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAuE7h3OkgQdn+EB7/EuDd\n"
     "fGsklbAOPKQZv+wmdLEYZhVOwTpP7BEeVV4t2EMQBPMlXrGjHlFRhJSGs+2RwRjG\n"
     "raQo7bIA2lxmM1E8I8phXBtMImPVeb7nQxg+LYSYVJ/jdItRa7rxNGzJbRKlYfmZ\n"
     "P/QV+4WbNy7VaykD1n1bsrvZH8Tsa3mEzaS3pa6VMQpHmXqBw59sZeGOlSANbD2M\n"
     "1cVCp4QN4XsIQs/1cNee3eN4j8FedvfFBUTNHI0QoPoPdRsiTmGQtGh/9/VY0X3m\n"
     "3LNJ640INI2PgwJFV08p3sHfGiWPN2AAllWeABjjMGKSeiQaf7djKLfOWIYFroXb\n"
     "+wIDAQAB\n"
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
