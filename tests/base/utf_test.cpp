/*
 * Checks the conversions between UTF-8, UTF-16 units and UTF-16 bytes in both byte orders, each
 * against the others. Good text has to come back exactly; bad text has to be refused by the strict
 * functions with a message that gives the position, counted from 1. The lenient pair carries lone
 * surrogates through and still refuses the other malformed UTF-8 tried here.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace quelvar {
namespace {

// Gives the message of the Error that `run` throws, so a conversion that wrongly succeeds shows up
// as "no error" in the comparison. Other exception types pass through and fail the test.
template <typename Run>
std::string error_of(Run run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

const std::u16string kLoneHigh(1, static_cast<char16_t>(0xD800));
const std::u16string kLoneLow(1, static_cast<char16_t>(0xDC00));

TEST(Utf, ValidTextConvertsExactlyBothWaysThroughEveryPath) {
  // The clef takes two units, and the count of 10 keeps the NUL inside its string. The sizes all
  // differ, so the trace below tells the cases apart.
  const std::u16string cases[] = {u"", u"plain ASCII name", u"Caf\u00e9 \u03a9mega \u041f\u0440\u043e",
                                  u"clef \U0001D11E end", std::u16string(u"nul\0inside", 10),
                                  std::u16string(1000, u'x') + u"\u00e9" + std::u16string(1000, u'y')};
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.size()));
    const std::string utf8 = utf16_to_utf8(text, "t");
    EXPECT_EQ(utf8_to_utf16(utf8, "t"), text);
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      const std::string bytes = utf16_bytes(text, order);
      EXPECT_EQ(utf16_units(bytes, order, "t"), text);
      EXPECT_EQ(utf16_bytes_to_utf8(bytes, order, "t"), utf8);
      EXPECT_EQ(utf8_to_utf16_bytes(utf8, order, "t"), bytes);
    }
    EXPECT_EQ(utf16_to_utf8_keeping_lone_surrogates(text), utf8);
    EXPECT_EQ(utf16_bytes_to_utf8_keeping_lone_surrogates(utf16_bytes(text)), utf8);
    EXPECT_EQ(utf8_to_utf16_keeping_lone_surrogates(utf8), text);
  }
  // Fixed bytes, since round trips alone would also pass if both directions shared a mistake.
  EXPECT_EQ(utf16_to_utf8(u"\u00e9\U0001D11E", "t"), "\xc3\xa9\xf0\x9d\x84\x9e");
}

// Every strict conversion refuses the same faults with the same message; each names the position.
TEST(Utf, StrictConversionsRefuseWithOneMessage) {
  // The position is that of the first byte of the bad sequence: in "ab\xE2\x82" it is 3, though
  // what is missing comes after byte 4.
  const struct {
    const char* name;
    std::string utf8;
    std::string message;
  } utf8_cases[] = {
      {"encoded lone surrogate", "a\xED\xA0\x80", "v is not valid UTF-8 (byte 2)"},
      {"overlong", "\xC0\xAF", "v is not valid UTF-8 (byte 1)"},
      {"truncated", "ab\xE2\x82", "v is not valid UTF-8 (byte 3)"},
      {"past U+10FFFF", "\xF5\x80\x80\x80", "v is not valid UTF-8 (byte 1)"},
      {"stray continuation", "x\x80", "v is not valid UTF-8 (byte 2)"},
  };
  for (const auto& c : utf8_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { utf8_to_utf16(c.utf8, "v"); }), c.message);
    EXPECT_EQ(error_of([&] { utf8_to_utf16_bytes(c.utf8, ByteOrder::Little, "v"); }), c.message);
  }
  EXPECT_EQ(error_of([&] { utf16_to_utf8(u"x" + kLoneHigh + u"y", "v"); }), "v is not valid UTF-16 (character 2)");
  EXPECT_EQ(error_of([&] { utf16_to_utf8(kLoneLow, "v"); }), "v is not valid UTF-16 (character 1)");
  // Two good units fill bytes 1 to 4, so the lone one starts at byte 5. In the three-byte inputs
  // below, byte 3 is half a unit.
  EXPECT_EQ(error_of([&] { utf16_bytes_to_utf8(utf16_bytes(u"ab" + kLoneHigh), ByteOrder::Little, "v"); }),
            "v is not valid UTF-16 (byte 5)");
  EXPECT_EQ(error_of([&] { utf16_bytes_to_utf8(std::string("A\0B", 3), ByteOrder::Little, "v"); }),
            "v is not valid UTF-16 (byte 3)");
  EXPECT_EQ(error_of([&] { utf16_units(std::string("A\0B", 3), ByteOrder::Little, "v"); }),
            "v is not valid UTF-16 (byte 3)");
}

// The registry's names may hold lone surrogates; the lenient pair carries them through exactly.
TEST(Utf, KeepingLoneSurrogatesRoundTripsThemAndNothingElseBad) {
  // A low surrogate before a high one is no pair, so the last text holds two lone ones.
  for (const std::u16string& text : {kLoneHigh + u"lone high", u"lone low " + kLoneLow, kLoneLow + kLoneHigh}) {
    const std::string utf8 = utf16_to_utf8_keeping_lone_surrogates(text);
    EXPECT_EQ(utf8_to_utf16_keeping_lone_surrogates(utf8), text);
    EXPECT_EQ(utf16_bytes_to_utf8_keeping_lone_surrogates(utf16_bytes(text)), utf8);
  }
  for (const char* bad : {"\xff", "\xc0\xaf", "ab\xe2\x82", "\xf5\x80\x80\x80", "x\x80"})
    EXPECT_FALSE(utf8_to_utf16_keeping_lone_surrogates(bad).has_value()) << bad;
}

}  // namespace
}  // namespace quelvar
