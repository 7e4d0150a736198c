/*
 * Checks crypto::verify_minisign against signatures made with test keys, using the minisign tool
 * as the reference for the main accept and refuse cases. Before each test the fixture makes two
 * key pairs, writes a package and signs it in the pre-hashed and the legacy form. The tests then
 * damage one piece of the signature, package or public key and pass signature and key on in
 * Base64. Refusals are compared by message too, so one given for the wrong reason fails.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/minisign.h"
#include "update_fixture.h"

namespace hub {
namespace {

using testing::base64;
using testing::MinisignKey;

// The .minisig file's four lines, so a case can change one and put the file back together.
struct SignatureFile {
  std::string untrusted, line, trusted, global;

  static SignatureFile parse(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline leaves start at text.size(), so it adds no empty fifth line. Fewer than four
    // lines make at() below throw.
    while (start < text.size()) {
      auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      // Without another newline, substr has taken the rest; npos + 1 would wrap to 0 and read the
      // text again without end.
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return {lines.at(0), lines.at(1), lines.at(2), lines.at(3)};
  }
  std::string text() const {
    return untrusted + "\n" + line + "\n" + trusted + "\n" + global + "\n";
  }
};

std::string decode(const std::string& text) {
  // Test-side decoder: small and slow is fine.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // Older bits may run off the top, as at most the low 12 are still needed. For "TW", 19 << 6 |
    // 22 is 1238; shifted right by 4 it gives 77, 'M', and 4 bits wait for the next character.
    value = value << 6 | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Keeps the length, so the line stays well-formed and only its content can be refused. The index
// counts decoded bytes, not Base64 characters.
std::string flip_bit(const std::string& base64_line, std::size_t byte) {
  auto raw = decode(base64_line);
  raw.at(byte) = static_cast<char>(raw.at(byte) ^ 0x01);
  return base64(raw);
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    key = MinisignKey::make(dir.path, "update");
    other = MinisignKey::make(dir.path, "other");
    package = dir.path / "package.msi";
    testing::write_file(package,
                        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "the installer");
    prehashed = key.sign(package);
    // The second argument asks for the legacy form, whose line starts with Ed where the pre-hashed
    // one has ED.
    legacy = key.sign(package, true);
  }

  testing::TempDir dir;
  MinisignKey key, other;
  std::filesystem::path package;
  std::string prehashed, legacy;
};

TEST_F(Minisign, AcceptsBothSignatureFormsOfTheTool) {
  auto data = testing::read_file(package);
  for (const auto& signature : {prehashed, legacy}) {
    // The tool goes first: if it refuses its own signature, the setup is broken and the verifier's
    // answer would mean nothing.
    ASSERT_TRUE(testing::minisign_tool_accepts(key, package, signature));
    auto verified = crypto::verify_minisign(key.pubkey(), base64(signature), data);
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().message());
  }
}

TEST_F(Minisign, RefusesWhatTheToolRefuses) {
  auto good = SignatureFile::parse(prehashed);
  auto old = SignatureFile::parse(legacy);
  auto foreign = SignatureFile::parse(other.sign(package));
  auto with_line = [&](SignatureFile file, const std::string& raw) {
    file.line = base64(raw);
    return file.text();
  };
  // Decoded, the line is 74 bytes: 2 of algorithm, 8 of key id and 64 of signature. The cases
  // below cut at 2 and 10 to swap one part, so a foreign signature under this key's id passes the
  // id check and fails on the signature itself.
  auto raw_line = decode(good.line);
  auto foreign_raw = decode(foreign.line);

  struct Case {
    std::string name;
    std::string signature_file;  // text of the .minisig file
    std::string expected;        // part of the refusal
  };
  const std::vector<Case> cases = {
      {"flipped signature bit",
       [&] {
         auto f = good;
         // Byte 20 lies in the signature, past the algorithm and key id in bytes 0 to 9.
         f.line = flip_bit(f.line, 20);
         return f.text();
       }(),
       "does not match the package"},
      {"flipped global signature bit",
       [&] {
         auto f = good;
         f.global = flip_bit(f.global, 5);
         return f.text();
       }(),
       "trusted comment"},
      {"tampered trusted comment",
       [&] {
         auto f = good;
         f.trusted += "x";
         return f.text();
       }(),
       "trusted comment"},
      {"trusted comment of the legacy signature on the pre-hashed one",
       [&] {
         auto f = good;
         // Comment and global signature fit each other here, but the global signature also covers
         // the package signature it was made with, so the pair cannot move to another file.
         f.trusted = old.trusted;
         f.global = old.global;
         return f.text();
       }(),
       "trusted comment"},
      {"signed with another key", foreign.text(), "another key"},
      {"another key's signature under this key's id",
       with_line(foreign,
                 foreign_raw.substr(0, 2) + raw_line.substr(2, 8) + foreign_raw.substr(10)),
       "does not match the package"},
      {"pre-hashed relabelled legacy", with_line(good, "Ed" + raw_line.substr(2)),
       "does not match the package"},
      {"legacy relabelled pre-hashed", with_line(old, "ED" + decode(old.line).substr(2)),
       "does not match the package"},
      {"unknown algorithm", with_line(good, "EX" + raw_line.substr(2)), "unsupported algorithm"},
      {"signature line one byte short", with_line(good, raw_line.substr(0, 73)),
       "not a minisign signature"},
      {"signature line one byte long", with_line(good, raw_line + "A"), "not a minisign signature"},
      {"global signature one byte short",
       [&] {
         auto f = good;
         // Encoded again after the cut, so the Base64 is valid and only the length, 63 bytes for
         // 64, is wrong.
         f.global = base64(decode(f.global).substr(0, 63));
         return f.text();
       }(),
       "not a minisign signature"},
      {"no trusted comment", good.untrusted + "\n" + good.line + "\n", "not a minisign signature"},
      {"signature line not Base64",
       [&] {
         auto f = good;
         f.line[4] = '*';
         return f.text();
       }(),
       "not a minisign signature"},
      {"trusted comment without its label",
       [&] {
         auto f = good;
         f.trusted = f.trusted.substr(8);
         return f.text();
       }(),
       "not a minisign signature"},
  };
  auto data = testing::read_file(package);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(testing::minisign_tool_accepts(key, package, c.signature_file));
    auto verified = crypto::verify_minisign(key.pubkey(), base64(c.signature_file), data);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message().find(c.expected), std::string::npos)
        << verified.error().message();
  }
}

TEST_F(Minisign, RefusesAChangedPackage) {
  auto data = testing::read_file(package);
  for (const auto& signature : {prehashed, legacy}) {
    // One byte more, one byte fewer, and the same length with another first byte, so a size check
    // alone would not do.
    for (auto changed : {data + "x", data.substr(0, data.size() - 1), "X" + data.substr(1)}) {
      auto verified = crypto::verify_minisign(key.pubkey(), base64(signature), changed);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().message(), "the update signature does not match the package");
    }
  }
}

TEST_F(Minisign, OuterBase64MustBeExact) {
  auto data = testing::read_file(package);
  auto encoded = base64(prehashed);
  const std::pair<std::string, std::string> cases[] = {
      {"truncated", encoded.substr(0, encoded.size() - 1)},
      {"padding dropped", encoded.substr(0, encoded.find('='))},
      {"line break inside", encoded.substr(0, 40) + "\n" + encoded.substr(40)},
      {"not Base64", std::string(encoded.size(), '!')},
      {"empty", ""},
  };
  for (const auto& [name, signature] : cases) {
    // Input whose length is a multiple of three has no '='; find then gives npos and substr
    // returns the whole, valid text.
    if (name == "padding dropped" && signature == encoded) continue;  // no padding to drop
    auto verified = crypto::verify_minisign(key.pubkey(), signature, data);
    ASSERT_FALSE(verified) << name;
    EXPECT_EQ(verified.error().message(), "the update signature is not valid Base64") << name;
  }
}

TEST_F(Minisign, UnusablePublicKeysAreNamed) {
  auto data = testing::read_file(package);
  auto file = testing::read_file(key.public_file);
  auto key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  // A decoded key is 42 bytes: 2 of algorithm, 8 of key id and 32 of key. Cutting it to 41 or
  // starting it with XX leaves both Base64 layers valid, so the refusal is about the key's form.
  const std::pair<std::string, std::string> cases[] = {
      {base64(file).substr(1), "the update public key is not valid Base64"},
      {"", "the update public key is not valid Base64"},
      {base64(key_line), "the update public key is not a minisign public key"},  // no comment line
      {base64("untrusted comment: k\n" + base64(decode(key_line).substr(0, 41)) + "\n"),
       "the update public key is not a minisign public key"},
      {base64("untrusted comment: k\n" + base64("XX" + decode(key_line).substr(2)) + "\n"),
       "the update public key is not a minisign public key"},
  };
  for (const auto& [pubkey, expected] : cases) {
    auto verified = crypto::verify_minisign(pubkey, base64(prehashed), data);
    ASSERT_FALSE(verified) << pubkey;
    EXPECT_EQ(verified.error().message(), expected);
  }
}

}  // namespace
}  // namespace hub
