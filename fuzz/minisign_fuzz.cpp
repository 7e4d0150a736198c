// minisign public keys and signatures. The product is given both files as Base64; the first
// byte chooses whether the fuzzer's text is that Base64 itself or the files it stands for, so
// mutations also reach the lines inside the files.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 |
                      static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[n >> shift & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Cuts at the next NUL; the last part takes the rest.
std::string_view take_part(std::string_view& input) {
  auto end = input.find('\0');
  auto part = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return part;
}

}  // namespace

// Input: a mode byte, then the key, the signature and the signed data, split by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool files = data[0] & 1;
  auto key = take_part(input);
  auto signature = take_part(input);
  if (files) {
    (void)hub::crypto::verify_minisign(base64(key), base64(signature), input);
  } else {
    (void)hub::crypto::verify_minisign(key, signature, input);
  }
  return 0;
}
