// The collect-file-drag helper's answer as the agent reads it.
#include <gtest/gtest.h>

#include "platform/file_drag.h"

namespace {

TEST(FileDragOutput, RoundTripAndNullForNone) {
  EXPECT_EQ(platform::FileDragOutput({}), "null");
  std::vector<std::string> paths{"C:\\Users\\Anna\\Bericht.docx", "D:\\a \"b\"\\ü.txt"};
  auto back = platform::ParseFileDragOutput(platform::FileDragOutput(paths));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, paths);
}

TEST(FileDragOutput, ParsedOrRefused) {
  struct Case {
    std::string out;
    bool ok;
    size_t n;
  } cases[] = {
      {"null\n", true, 0},
      {"[]", true, 0},
      {"[\"C:\\\\a.txt\"]\r\n", true, 1},
      {"", false, 0},
      {"[\"a\",1]", false, 0},
      {"{\"a\":1}", false, 0},
      {"\"C:\\\\a.txt\"", false, 0},
      {"[\"a\"] trailing", false, 0},
  };
  for (const auto& c : cases) {
    auto got = platform::ParseFileDragOutput(c.out);
    EXPECT_EQ(bool(got), c.ok) << c.out;
    if (got) { EXPECT_EQ(got->size(), c.n) << c.out; }
    if (!got) { EXPECT_TRUE(got.error().message().starts_with("Windows-Dateiauswahl lesen: ")) << c.out; }
  }
}

}  // namespace
