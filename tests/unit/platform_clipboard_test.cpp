// The bytes the clipboard gets: the CF_HDROP block and CF_UNICODETEXT.
#include <gtest/gtest.h>

#include "platform/clipboard_data.h"

namespace {

// Little-endian UTF-16 bytes of an ASCII-only or already-UTF-16 text.
std::string le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

const std::string kHead("\x14\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\x01\0\0\0", 20);

TEST(DropFilesBlock, HeadThenEachPathWithItsZeroThenOneMore) {
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{"C:\\a.txt"}, kHead + le(u"C:\\a.txt") + le(std::u16string(2, u'\0'))},
      {{"C:\\a.txt", "D:\\b"}, kHead + le(u"C:\\a.txt") + le(std::u16string(1, u'\0')) + le(u"D:\\b") +
                                   le(std::u16string(2, u'\0'))},
      // Beyond the BMP: a surrogate pair, and umlauts as single units.
      {{"C:\\Übung\U0001F600.txt"}, kHead + le(u"C:\\Übung\U0001F600.txt") + le(std::u16string(2, u'\0'))},
  };
  for (const auto& c : cases) {
    auto got = platform::DropFilesBlock(c.paths);
    ASSERT_TRUE(got) << c.paths[0];
    EXPECT_EQ(*got, c.want) << c.paths[0];
  }
  // Two paths: 20 bytes, both paths with their terminators, one zero unit.
  EXPECT_EQ(platform::DropFilesBlock({"C:\\a.txt", "D:\\b"})->size(), 20u + 2 * (8 + 1) + 2 * (4 + 1) + 2);
}

TEST(DropFilesBlock, RefusesNoFilesAndZeroCharacters) {
  auto none = platform::DropFilesBlock({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no files");
  EXPECT_FALSE(platform::DropFilesBlock({"C:\\a", std::string("C:\\b\0c", 6)}));
}

TEST(ClipboardText, UnitsAreCutAtTheFirstZero) {
  struct Case {
    std::u16string units;
    std::string want;
  } cases[] = {
      {std::u16string(u"Hallo\0Müll", 10), "Hallo"},  // garbage after the terminator
      {u"ohne Ende", "ohne Ende"},                     // no terminator: all units
      {std::u16string(1, u'\0'), ""},
      {u"", ""},
      {std::u16string(u"a\xD800" "b", 3), "a\xEF\xBF\xBD" "b"},  // unpaired surrogate
      {u"Grüße \U0001F600", "Grüße \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ClipboardUnitsText(c.units), c.want) << c.want;
}

TEST(ClipboardText, WrittenWithATerminatorAndNeverWithAZero) {
  auto units = platform::ClipboardTextUnits("Grüße");
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, std::u16string(u"Grüße\0", 6));
  EXPECT_FALSE(platform::ClipboardTextUnits(std::string("a\0b", 3)));
}

}  // namespace
