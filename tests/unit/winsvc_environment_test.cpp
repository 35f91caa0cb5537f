// Environment blocks for the helper: variables replaced in place, by name
// in any letter case, or added at the end.
#include <gtest/gtest.h>

#include "winsvc/environment.h"

namespace {

// A block from its entries, each ending in a zero, plus the closing zero.
std::wstring block(std::initializer_list<std::wstring> entries) {
  std::wstring b;
  for (const auto& e : entries) b += e + L'\0';
  if (b.empty()) b += L'\0';
  return b + L'\0';
}

TEST(HelperEnvironment, TemporaryFolderReplacedOrAdded) {
  const std::vector<std::pair<std::wstring, std::wstring>> temp{{L"TEMP", L"C:\\ProgramData\\Ambervolta\\Temp"},
                                                                 {L"TMP", L"C:\\ProgramData\\Ambervolta\\Temp"}};
  struct Case {
    const char* name;
    std::wstring in, want;
  };
  const Case cases[] = {
      {"the user's folders replaced in place",
       block({L"=C:=C:\\Users\\anna", L"Path=C:\\Windows", L"TEMP=C:\\Users\\anna\\AppData\\Local\\Temp",
              L"TMP=C:\\Users\\anna\\AppData\\Local\\Temp", L"USERNAME=anna"}),
       block({L"=C:=C:\\Users\\anna", L"Path=C:\\Windows", L"TEMP=C:\\ProgramData\\Ambervolta\\Temp",
              L"TMP=C:\\ProgramData\\Ambervolta\\Temp", L"USERNAME=anna"})},
      {"names in any letter case", block({L"temp=x", L"Tmp=y"}),
       block({L"temp=C:\\ProgramData\\Ambervolta\\Temp", L"Tmp=C:\\ProgramData\\Ambervolta\\Temp"})},
      {"missing ones added", block({L"USERNAME=anna"}),
       block({L"USERNAME=anna", L"TEMP=C:\\ProgramData\\Ambervolta\\Temp", L"TMP=C:\\ProgramData\\Ambervolta\\Temp"})},
      {"an empty block", block({}),
       block({L"TEMP=C:\\ProgramData\\Ambervolta\\Temp", L"TMP=C:\\ProgramData\\Ambervolta\\Temp"})},
      {"similar names stay", block({L"TEMPLATES=t", L"TMPDIR=u", L"=TEMP=v"}),
       block({L"TEMPLATES=t", L"TMPDIR=u", L"=TEMP=v", L"TEMP=C:\\ProgramData\\Ambervolta\\Temp",
              L"TMP=C:\\ProgramData\\Ambervolta\\Temp"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring got = winsvc::SetInEnvironment(c.in, temp);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(winsvc::EnvironmentLength(got.c_str()), got.size());
  }
  EXPECT_EQ(winsvc::EnvironmentLength(block({}).c_str()), 2u);
}

}  // namespace
