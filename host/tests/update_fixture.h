/*
 * Produces signed packages and archives by running the minisign program and libzip, so the tests
 * do not depend on a second implementation of those formats. A key pair is made first. Signing
 * then writes a file beside the package and returns its text, and the checking helper hands such a
 * text back to the tool for its verdict. Set-up steps throw when they fail, while the checking
 * helper returns false.
 */
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scoped_env.h"

// Keys, signatures and archives for the update tests, made with the real tools.
namespace hub::testing {

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes, so "Man" gives "TWFu". The
// casts to unsigned char keep bytes from 0x80 up from turning negative and spoiling the upper
// bits.
inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=". For
  // example "M" becomes "TQ==".
  if (std::size_t left = bytes.size() - i; left > 0) {
    unsigned v = (unsigned char)bytes[i] << 16 | (left == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Input comes from /dev/null, so a tool that asks a question cannot hang the test. Its output is
// dropped, which leaves the exception with just the command.
inline void run_tool(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

// Single quotes keep spaces in a path together. The path itself must not contain a single quote.
inline std::string shell_quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  static MinisignKey make(const std::filesystem::path& folder, const std::string& name) {
    MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
    run_tool("minisign -G -W -p " + shell_quoted(key.public_file) + " -s " +
             shell_quoted(key.secret_file));
    return key;
  }

  // Base64 of the public-key file: the form the update settings carry.
  std::string pubkey() const { return base64(read_file(public_file)); }

  // The .minisig file's text for `file`, pre-hashed unless `legacy`.
  std::string sign(
      const std::filesystem::path& file, bool legacy = false,
      const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const {
    auto signature = file.string() + ".minisig";
    run_tool(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
             shell_quoted(secret_file) + " -m " + shell_quoted(file) + " -x " +
             shell_quoted(signature) + " -t '" + trusted_comment + "'");
    return read_file(signature);
  }
};

// `minisign -V` on a package and a signature file's text; true when the tool accepts it.
inline bool minisign_tool_accepts(const MinisignKey& key, const std::filesystem::path& package,
                                  const std::string& signature_text) {
  // The separate suffix keeps this copy from overwriting the .minisig file that sign() leaves
  // beside the same package.
  auto signature = package.string() + ".check.minisig";
  write_file(signature, signature_text);
  auto command = "minisign -V -q -p " + shell_quoted(key.public_file) + " -m " +
                 shell_quoted(package) + " -x " + shell_quoted(signature) +
                 " </dev/null >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A name ending in a slash makes a folder and its data is ignored. For a symlink, data holds the
// link's target.
struct ZipEntry {
  std::string name;
  std::string data;
  bool symlink = false;
};

// A ZIP archive written by libzip, entries stored as given (names are not cleaned).
inline std::string make_zip(const std::filesystem::path& folder,
                            const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(folder);
  auto path = folder / "archive.zip";
  std::filesystem::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The final 0 leaves the buffer in the caller's hands. libzip reads it when the archive is
      // closed, so the entries must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error("zip_file_add failed: " + entry.name);
    if (entry.symlink) {
      // The upper 16 bits of the attributes hold the Unix mode, and 0120777 is the symlink type
      // 0120000 with permissions 0777.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       (0120777u) << 16);
    }
  }
  // libzip writes the archive to disk on closing, so the file can be read only after this
  // succeeds.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

// Every path under `folder`, relative, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  // A missing folder counts as empty, where the iterator below would throw.
  if (!std::filesystem::exists(folder)) return paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  // Directory iteration has no fixed order, so sorting is what lets tests compare lists and use
  // positions.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace hub::testing
