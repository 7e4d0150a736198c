// The crypto library behind the update signature check (OpenSSL on Linux, libgcrypt on
// Windows) against the published test vectors of RFC 8032 and RFC 7693.
#include "crypto/signature_primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub {
namespace {

// Turns each pair of hex digits into one byte, so "72" becomes the single byte 0x72. The bound i +
// 1 drops an odd last digit, and a pair that does not start with a number makes std::stoi throw.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// All three fields hold hex text, which the test decodes before use.
struct Ed25519Vector {
  std::string key, message, signature;
};

const std::vector<Ed25519Vector> kRfc8032 = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(SignaturePrimitives, Ed25519AcceptsTheRfcVectorsAndNothingChanged) {
  for (const auto& v : kRfc8032) {
    auto key = from_hex(v.key);
    auto message = from_hex(v.message);
    auto signature = from_hex(v.signature);
    EXPECT_TRUE(crypto::ed25519_verify(key, signature, message)) << v.key;

    // One extra byte turns even the first vector's empty message into a different one, so the same
    // signature must fail.
    auto other_message = message + "x";
    EXPECT_FALSE(crypto::ed25519_verify(key, signature, other_message)) << v.key;
    // A signature is 64 bytes, two halves of 32. Byte 0 lies in the first half, 40 in the second,
    // and 63 is the last byte, so a verifier that ignored either half would be caught.
    for (std::size_t at : {std::size_t{0}, std::size_t{40}, std::size_t{63}}) {
      auto flipped = signature;
      flipped[at] = static_cast<char>(flipped[at] ^ 1);
      EXPECT_FALSE(crypto::ed25519_verify(key, flipped, message)) << v.key << " byte " << at;
    }
    // Lengths one short of 64 and of 32 must give false, not an exception.
    EXPECT_FALSE(crypto::ed25519_verify(key, signature.substr(0, 63), message));
    EXPECT_FALSE(crypto::ed25519_verify(key.substr(0, 31), signature, message));
  }
  // A signature checked under the other vector's key.
  EXPECT_FALSE(
      crypto::ed25519_verify(from_hex(kRfc8032[1].key), from_hex(kRfc8032[0].signature), ""));
}

// The digest comes back as 64 raw bytes, so the expected hex is decoded before comparing. Empty
// input has a digest of its own and is not an error.
TEST(SignaturePrimitives, Blake2b512MatchesTheRfcVectors) {
  EXPECT_EQ(crypto::blake2b512("abc"),
            from_hex("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab"
                     "792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
  EXPECT_EQ(crypto::blake2b512(""),
            from_hex("786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee"
                     "585313896444934eb04b903a685b1448b755d56f701afe9be2ce"));
}

}  // namespace
}  // namespace hub
