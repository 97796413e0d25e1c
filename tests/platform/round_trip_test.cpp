// A new value in a file of a declared 8-bit or multi-byte encoding must read back as itself, through
// this platform's parser and through others (the Windows code pages read 0x5C in Shift_JIS as a
// backslash): what the encoding does not round-trip goes in as a character reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <quelvar/web_config.h>
#include "component/platform.h"
#include "tests/support/temp_dir.h"

namespace quelvar {
namespace {

TEST(DeclaredEncodings, WhatDoesNotRoundTripIsWrittenAsAReference) {
  const struct {
    const char* encoding;
    std::string value;    // UTF-8
    std::string written;  // the bytes between the quotes
  } cases[] = {
      {"Shift_JIS", "C:\\rfid~1", "C:&#92;rfid&#126;1"},
      {"SJIS", "a\\b", "a&#92;b"},
      {"Shift_JIS", "\xC2\xA5" "100", "&#165;100"},                 // the yen sign has byte 0x5C there
      {"Shift_JIS", "\xE6\x97\xA5", "\x93\xFA"},                    // a kanji is written as it is
      {"EUC-JP", "C:\\rfid~1", "C:\\rfid~1"},                       // ASCII is ASCII here
      {"JOHAB", "a\\b~", "a&#92;b~"},
      {"windows-1252", "C:\\caf\xC3\xA9~", "C:\\caf\xE9~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " " + c.written);
    test::TempDir dir;
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                             "\"?>\n<configuration><remotingSettings><add key=\"host\" value=\"";
    const std::string tail = "\"/></remotingSettings></configuration>\n";
    dir.write("Web.config", head + "old" + tail);
    auto notice = std::make_shared<test::RecordingNotice>();
    WebConfig web = make_web_config(test::test_platform(notice));
    std::string folder = dir.str();
    EXPECT_TRUE(web.SaveRemotingSettings(folder, "s", "c", c.value, "1"))
        << (notice->descriptions.empty() ? "" : notice->descriptions[0]);
    const std::string saved = dir.read("Web.config");
    EXPECT_EQ(saved, head + c.written + tail);
    EXPECT_EQ(test::value_in(saved, "remotingSettings", "host"), c.value);
  }
}

}  // namespace
}  // namespace quelvar

namespace quelvar {
namespace {

// The parser's limit on one attribute value holds for a new value too, and the refusal says so.
TEST(DeclaredEncodings, ANewValueOverTheParsersLimitIsRefusedNamingTheLimit) {
  test::TempDir dir;
  const std::string text = "<configuration><remotingSettings><add key=\"host\" value=\"old\"/></remotingSettings></configuration>";
  dir.write("Web.config", text);
  auto notice = std::make_shared<test::RecordingNotice>();
  WebConfig web = make_web_config(test::test_platform(notice));
  std::string folder = dir.str();
  EXPECT_FALSE(web.SaveRemotingSettings(folder, "s", "c", std::string(10'000'001, 'h'), "1"));
  ASSERT_EQ(notice->descriptions.size(), 1u);
  EXPECT_NE(notice->descriptions[0].find("longer than 10,000,000 bytes, the parser's limit"), std::string::npos)
      << notice->descriptions[0];
  EXPECT_EQ(dir.read("Web.config"), text);
}

}  // namespace
}  // namespace quelvar
