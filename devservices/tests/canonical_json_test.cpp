/*
 * Checks the canonical JSON writer against the examples of RFC 8785 and against limits of its own.
 * Whole documents go through canonical_json and single doubles through canonical_number; both
 * return a result that can hold a refusal instead of text. Expected output is compared byte for
 * byte, since signatures are made over these bytes. Calling value() on a refusal throws, which
 * gtest reports as a failed test.
 */
#include "canonical_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace devservices {
namespace {

TEST(CanonicalJson, WritesTheRfc8785Example) {
  // RFC 8785, section 3.2.2: number forms, string escapes and literals.
  const Json input = Json::parse(
      R"({"numbers": [333333333.33333329, 1E30, 4.50, 2e-3, 0.000000000000000000000000001],)"
      R"( "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",)"
      R"( "literals": [null, true, false]})");
  const std::string expected =
      R"({"literals":[null,true,false],"numbers":[333333333.3333333,1e+30,4.5,0.002,1e-27],)"
      "\"string\":\"\xe2\x82\xac$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}";
  EXPECT_EQ(canonical_json(input).value(), expected);
}

TEST(CanonicalJson, SortsMembersByUtf16CodeUnits) {
  // RFC 8785, section 3.2.3: U+1F600 is a surrogate pair and so sorts before U+FB33.
  const Json input = Json::parse(R"({"\u20ac": "Euro Sign", "\r": "Carriage Return",)"
                                 R"( "\ufb33": "Hebrew Letter Dalet With Dagesh", "1": "One",)"
                                 R"( "\ud83d\ude00": "Emoji: Grinning Face", "\u0080": "Control",)"
                                 R"( "\u00f6": "Latin Small Letter O With Diaeresis"})");
  // A sort by UTF-8 bytes would fail here: U+FB33 starts with EF and U+1F600 with F0, the reverse
  // of their UTF-16 order, FB33 after D83D. U+0080 is written as it is, because JSON requires
  // escapes just for control characters below U+0020.
  const std::string expected =
      "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xc2\x80\":\"Control\","
      "\"\xc3\xb6\":\"Latin Small Letter O With Diaeresis\",\"\xe2\x82\xac\":\"Euro Sign\","
      "\"\xf0\x9f\x98\x80\":\"Emoji: Grinning Face\","
      "\"\xef\xac\xb3\":\"Hebrew Letter Dalet With Dagesh\"}";
  EXPECT_EQ(canonical_json(input).value(), expected);
}

TEST(CanonicalJson, WritesNumbersAsTheRfc8785AppendixBTable) {
  // Inputs are bit patterns, so no decimal parsing can blur neighbouring doubles. Negative zero
  // loses its sign. The rows around 1e+21 and 0.000001 pin where plain digits give way to an
  // exponent: one step below 1e+21 is still 999999999999999900000, and one step below 0.000001 is
  // 9.999999999999997e-7.
  const std::pair<std::uint64_t, const char*> table[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0xffefffffffffffff, "-1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0xc340000000000000, "-9007199254740992"},
      {0x4430000000000000, "295147905179352830000"},
      {0x44b52d02c7e14af5, "9.999999999999997e+22"},
      {0x44b52d02c7e14af6, "1e+23"},
      {0x44b52d02c7e14af7, "1.0000000000000001e+23"},
      {0x444b1ae4d6e2ef4e, "999999999999999700000"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x41b3de4355555554, "333333333.33333325"},
      {0x41b3de4355555555, "333333333.3333333"},
      {0x41b3de4355555556, "333333333.3333334"},
      {0x41b3de4355555557, "333333333.33333343"},
      {0xbecbf647612f3696, "-0.0000033333333333333333"},
      {0x43143ff3c1cb0959, "1424953923781206.2"},
  };
  for (const auto& [bits, expected] : table) {
    EXPECT_EQ(canonical_number(std::bit_cast<double>(bits)).value(), expected) << std::hex << bits;
  }
  // A NaN and positive infinity. JSON has no way to write them, so the writer must refuse.
  for (const std::uint64_t bits : {0x7fffffffffffffffULL, 0x7ff0000000000000ULL}) {
    EXPECT_FALSE(canonical_number(std::bit_cast<double>(bits))) << std::hex << bits;
  }
}

TEST(CanonicalJson, WritesIntegersReadAsWholeNumbersWithoutAFraction) {
  // The manifest's sizes arrive as integers or, from other writers, as 28077008.0.
  EXPECT_EQ(canonical_json(Json::parse(R"({"b":28077008.0,"a":28077008})")).value(),
            R"({"a":28077008,"b":28077008})");
}

TEST(CanonicalJson, RefusesDocumentsNestedMoreThan64Deep) {
  // Writing goes a stack frame per level; 100000 levels ran the stack out under the fuzzer.
  const struct {
    int depth;
    bool written;
  } cases[] = {{64, true}, {65, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const auto levels = static_cast<std::size_t>(c.depth);
    // Each bracket pair is one level, so 64 pairs are written and 65 refused. The parser keeps its
    // own stack on the heap, so even 100000 levels reach the writer.
    const Json nested = Json::parse(std::string(levels, '[') + std::string(levels, ']'));
    const auto text = canonical_json(nested);
    EXPECT_EQ(text.has_value(), c.written);
    // EXPECT does not stop the test, so text is checked again before it is dereferenced.
    if (c.written && text) {
      EXPECT_EQ(*text, std::string(levels, '[') + std::string(levels, ']'));
    }
  }
}

}  // namespace
}  // namespace devservices
