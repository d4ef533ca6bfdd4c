/*
 * Pins down the texts produced by ToText and Format, and the UTF-8, UTF-16 and ASCII case helpers
 * beside them. Most tests build a table of finished strings paired with the wanted text and hand
 * it to Check, which reports a mismatch by its index. The tables go from default texts through
 * placeholders and malformed input to the standard and custom specifiers, so a changed rule shows
 * up in the group it belongs to.
 */
#include "engine/core/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace engine {
namespace {

struct Case {
  std::string got;
  const char* want;
};

// The index in the failure message counts from 0 within the table of the calling test.
void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(Format, DefaultTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Check({
      {ToText(0.75f), "0.75"},
      {ToText(1.0f), "1"},
      {ToText(0.1f), "0.1"},
      {ToText(-2.5f), "-2.5"},
      {ToText(1e20f), "1E+20"},
      {ToText(1e7f), "1E+07"},
      {ToText(16777216.0f), "16777216"},
      {ToText(123456.7f), "123456.7"},
      {ToText(0.0001f), "0.0001"},
      {ToText(0.00001f), "1E-05"},
      {ToText(1.0f / 3.0f), "0.33333334"},
      {ToText(std::numeric_limits<float>::max()), "3.4028235E+38"},
      {ToText(0.0f), "0"},
      {ToText(-0.0f), "-0"},
      {ToText(nan), "NaN"},
      {ToText(inf), "Infinity"},
      {ToText(-inf), "-Infinity"},
      {ToText(0.1), "0.1"},
      {ToText(0.1f + 0.0), "0.10000000149011612"},
      {ToText(1e15), "1E+15"},
      {ToText(123456789012345.0), "123456789012345"},
      {ToText(true), "True"},
      {ToText(false), "False"},
      {ToText(int64_t{-42}), "-42"},
      {ToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
  });
}

// Doubled braces stand for one literal brace, so "{{{0}}}" reads as a brace, the argument and a
// brace. A positive width pads on the left and a negative one on the right; text longer than the
// width is kept whole.
TEST(Format, Placeholders) {
  Check({
      {Format("Can not find {0}", 12), "Can not find 12"},
      {Format("{1}-{0}-{1}", "a", "b"), "b-a-b"},
      {Format("{0} {1} {2}", 1.5f, true, std::string("x")), "1.5 True x"},
      {Format("{0}", 7u), "7"},
      {Format("{0}", uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {Format("{0}", 0.75), "0.75"},
      {Format("{{{0}}}", 3), "{3}"},
      {Format("{{0}}", 3), "{0}"},
      {Format("no args"), "no args"},
      {Format("[{0,5}]", 42), "[   42]"},
      {Format("[{0,-5}]", 42), "[42   ]"},
      {Format("[{0,6:F2}]", 3.14159f), "[  3.14]"},
      {Format("[{0,3}]", "中文"), "[ 中文]"},  // width counts UTF-16 units
      {Format("[{0,2}]", "long"), "[long]"},
      {Format("{0:D}:{1:D2}", 3, 7), "3:07"},
      {Format("命令行参数为:{0}", "-a -b"), "命令行参数为:-a -b"},
  });
}

// A placeholder that can not be parsed, or whose index has no argument, stays in the output as
// written, and the rest is still filled in: "{0} {3}" with one argument gives "5 {3}". In "{{{0}"
// the first two braces make a literal one and the remainder is an ordinary placeholder, hence
// "{5".
TEST(Format, MalformedTextIsKept) {
  Check({
      {Format("{1}", 5), "{1}"},
      {Format("{0} {3}", 5), "5 {3}"},
      {Format("{", 5), "{"},
      {Format("}", 5), "}"},
      {Format("a{0", 5), "a{0"},
      {Format("{x}", 5), "{x}"},
      {Format("{}", 5), "{}"},
      {Format("{0,}", 5), "{0,}"},
      {Format("{0:F2", 5), "{0:F2"},
      {Format("{-1}", 5), "{-1}"},
      {Format("{99999999999999999999}", 5), "{99999999999999999999}"},
      {Format("{{0}", 5), "{0}"},
      {Format("{0}}", 5), "5}"},
      {Format("{{{0}", 5), "{5"},
  });
  // With a count of 0 even index 0 is out of range, so the null argument pointer goes with an
  // unchanged text.
  EXPECT_EQ(FormatV("{0}", nullptr, 0), "{0}");
}

// The precision of D counts digits without the sign, so -5 under D3 is -005. The width of negative
// hex follows the argument's type: eight digits for an int, sixteen for an int64_t. An unknown
// letter such as Z falls back to the plain text. The smallest int64_t is included because its
// magnitude does not fit the signed type.
TEST(Format, IntegerSpecifiers) {
  Check({
      {Format("{0:D2}", 5), "05"},
      {Format("{0:D2}", 123), "123"},
      {Format("{0:D3}", -5), "-005"},
      {Format("{0:D}", -5), "-5"},
      {Format("{0:X}", 255), "FF"},
      {Format("{0:x4}", 255), "00ff"},
      {Format("{0:X}", -1), "FFFFFFFF"},
      {Format("{0:X}", int64_t{-1} << 40), "FFFFFF0000000000"},
      {Format("{0:N0}", 1234567), "1,234,567"},
      {Format("{0:N}", -1234), "-1,234.00"},
      {Format("{0:N0}", 999), "999"},
      {Format("{0:F1}", 5), "5.0"},
      {Format("{0:F}", 5), "5.00"},
      {Format("{0:P0}", 1), "100%"},
      {Format("{0:E2}", 12345), "1.23E+004"},
      {Format("{0:G}", 12345), "12345"},
      {Format("{0:0000}", 42), "0042"},
      {Format("{0:#,##0}", 1234567), "1,234,567"},
      {Format("{0:Z}", 42), "42"},
      {Format("{0:D}", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
  });
}

// Rounding works on the decimal text, not the binary value: the double 1.005 lies slightly below
// 1.005, yet F2 gives 1.01. A negative value that rounds to zero loses its sign, and a carry may
// add a digit, as 9.9996 does in becoming 10.000. E writes at least three exponent digits, G two.
TEST(Format, FloatSpecifiers) {
  Check({
      {Format("{0:F1}", 0.75f), "0.8"},
      {Format("{0:F1}", 0.45f), "0.5"},  // halves away from zero on the shortest text
      {Format("{0:F2}", 1.005), "1.01"},
      {Format("{0:F0}", 2.5f), "3"},
      {Format("{0:F0}", -2.5f), "-3"},
      {Format("{0:F2}", -0.001f), "0.00"},
      {Format("{0:F2}", 1234.5f), "1234.50"},
      {Format("{0:F3}", 9.9996f), "10.000"},
      {Format("{0:N0}", 1234.5f), "1,235"},
      {Format("{0:N2}", 1234567.891), "1,234,567.89"},
      {Format("{0:P0}", 0.5f), "50%"},
      {Format("{0:P1}", 0.1234f), "12.3%"},
      {Format("{0:E}", 1234.5), "1.234500E+003"},
      {Format("{0:e1}", 0.00012), "1.2e-004"},
      {Format("{0:G3}", 1234.5), "1.23E+03"},
      {Format("{0:G3}", 0.5), "0.5"},
      {Format("{0:R}", 0.1f), "0.1"},
      {Format("{0:D}", 1.5f), "1.5"},    // D does not apply to floating values
      {Format("{0:D2}", 1.0f), "1"},
      {Format("{0:X}", 2.0), "2"},
      {Format("{0:F2}", std::nanf("")), "NaN"},
      {Format("{0:F2}", -std::numeric_limits<float>::infinity()), "-Infinity"},
  });
}

// A 0 forces a digit and a # shows one only where needed, so 0.5 is "0.5" under 0.## but ".5"
// under #.##. A comma after the last digit place divides by 1000: 1234567 becomes 1234.567, then
// 1235. Sections split by semicolons serve positive, negative and zero values, and the negative
// section supplies its own marking in place of the minus sign.
TEST(Format, CustomSpecifiers) {
  Check({
      {Format("{0:0.00}", 3.14159f), "3.14"},
      {Format("{0:0.00}", 3.0f), "3.00"},
      {Format("{0:0.#}", 3.0f), "3"},
      {Format("{0:0.#}", 3.25f), "3.3"},
      {Format("{0:0.##}", 0.5f), "0.5"},
      {Format("{0:#.##}", 0.5f), ".5"},
      {Format("{0:0.0}", -0.04f), "0.0"},
      {Format("{0:0.0}", -1.25f), "-1.3"},
      {Format("{0:00.0}", 5.5f), "05.5"},
      {Format("{0:#,##0.00}", 1234567.5), "1,234,567.50"},
      {Format("{0:0,}", 1234567), "1235"},  // scaling comma
      {Format("{0:0%}", 0.256f), "26%"},
      {Format("{0:0.0E+00}", 1234.0), "1.2E+03"},
      {Format("{0:0.0e0}", 0.00123), "1.2e-3"},
      {Format("{0:0;(0);zero}", -5), "(5)"},
      {Format("{0:0;(0);zero}", 0), "zero"},
      {Format("{0:0;(0);zero}", 5), "5"},
      {Format("{0:0'x'}", 5), "5x"},
      {Format("{0:0\\#}", 5), "5#"},
      {Format("{0:(###) ###-####}", int64_t{5551234567}), "(555) 123-4567"},
      {Format("{0:0.00}", 2), "2.00"},
  });
}

TEST(Format, Utf16Lengths) {
  struct L {
    std::string text;
    size_t want;
  };
  // Bytes that form no valid sequence count one each. The literal "a\xFF" "b" is split because b
  // is a hex digit and would otherwise join the escape, and the text with a zero byte needs its
  // explicit length to get past that byte.
  const std::vector<L> cases = {
      {"", 0},
      {"abc", 3},
      {"中文", 2},
      {"é", 1},
      {"\xF0\x9F\x98\x80", 2},          // outside the basic plane: a surrogate pair
      {"a\xFF" "b", 3},                  // invalid byte
      {"\xE4\xB8", 2},                   // truncated sequence: each byte counts once
      {"\xC0\x80", 2},                   // overlong
      {"\xED\xA0\x80", 3},               // encoded surrogate
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Length(c.text), c.want) << c.text;
}

TEST(Format, Utf16RoundTrip) {
  const std::string text = "Hé中\xF0\x9F\x98\x80!";
  std::u16string u = ToUtf16(text);
  // Both sides give 6: one unit for each of four characters and two for the surrogate pair.
  EXPECT_EQ(u.size(), Utf16Length(text));
  EXPECT_EQ(u, std::u16string(u"Hé中\U0001F600!"));
  EXPECT_EQ(ToUtf8(u), text);
  // An invalid byte turns into U+FFFD, so only valid text survives the round trip.
  EXPECT_EQ(ToUtf16("a\xFF"), std::u16string(u"a\uFFFD"));
  // A high surrogate with no partner also becomes U+FFFD, three bytes in UTF-8; the final 0 merely
  // ends the text.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(ToUtf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(Format, AsciiCase) {
  // Only A to Z change, and the bytes of a multi-byte character pass through untouched.
  EXPECT_EQ(ToLowerAscii("TrUe 中 Z"), "true 中 z");
  EXPECT_TRUE(EqualsIgnoreCase("True", "tRUE"));
  EXPECT_FALSE(EqualsIgnoreCase("True", "Tru"));
  EXPECT_FALSE(EqualsIgnoreCase("a[", "A{"));  // '[' and '{' differ by 32 but are no letters
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
}

}  // namespace
}  // namespace engine
