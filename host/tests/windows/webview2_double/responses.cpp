// bcrypt.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "responses.h"

namespace wv2double {

// The digest starts as zeros, so if the provider does not open, the result is a string of 64 zeros
// and not an error.
std::string sha256(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  unsigned char digest[32] = {};
  if (BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    ::BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                 static_cast<ULONG>(bytes.size()), digest, sizeof digest);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High four bits first: the byte 0xa3 gives "a" and then "3".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  LARGE_INTEGER start{};
  // The stream may stand anywhere when it arrives, so it is rewound first; it is left where the
  // last read ended.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

std::string header_value(const std::wstring& headers, const std::string& name) {
  std::string text = utf8(headers.c_str());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The length test keeps line[name.size()] in range, and the colon test stops "Content-Type"
    // from taking a line such as "Content-Type-X: 1".
    if (line.size() > name.size() && _strnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        line[name.size()] == ':') {
      std::size_t value = line.find_first_not_of(' ', name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return "";
}

bool filtered(const View& view, const std::wstring& uri) {
  for (const auto& filter : view.filters) {
    if (filter.ends_with(L'*') ? uri.starts_with(filter.substr(0, filter.size() - 1))
                               : uri == filter) {
      return true;
    }
  }
  return false;
}

}  // namespace wv2double
