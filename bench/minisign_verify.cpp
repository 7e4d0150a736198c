// The Hub's update signature check on files, for the minisign benchmark: the key and the
// signature are passed as Base64 of their files (the form the Hub holds them in) and the
// package is read whole into memory, as a downloaded update is.
//   minisign_verify PUBLIC_KEY_FILE PACKAGE SIGNATURE_FILE     exit 0 when the signature holds
#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <string>

#include "crypto/minisign.h"
#include "platform/platform.h"

namespace {

// Held the way a downloaded update is: one buffer of the known size, backed by huge pages.
std::string read_whole(const char* path) {
  std::ifstream input(path, std::ios::binary | std::ios::ate);
  auto size = static_cast<std::size_t>(input.tellg());
  std::string bytes;
  bytes.reserve(size);
  if (size >= 8 * 1024 * 1024) hub::platform::prefer_huge_pages(bytes.data(), bytes.capacity());
  bytes.resize(size);
  input.seekg(0);
  input.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: minisign_verify PUBLIC_KEY_FILE PACKAGE SIGNATURE_FILE\n";
    return 2;
  }
  auto verified = hub::crypto::verify_minisign(base64(read_whole(argv[1])),
                                               base64(read_whole(argv[3])), read_whole(argv[2]));
  if (!verified) {
    std::cerr << verified.error().message() << "\n";
    return 1;
  }
  return 0;
}
