// Names of incoming files, free paths and the path rule of listings.
#include <gtest/gtest.h>

#include <fstream>

#include "config_temp_folder.h"
#include "files/files.h"

namespace {

struct NameCase {
  std::string in, want;
};

TEST(SafeName, Table) {
  std::string a245(245, 'a'), a225(225, 'a');
  std::string ext25 = "." + std::string(24, 'b');
  std::string long199(199, 'a');
  const NameCase cases[] = {
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"nul .txt", "_nul .txt"},
      {"Aux.tar.gz", "_Aux.tar.gz"},
      {"conin$", "_conin$"},
      {"CONOUT$.log", "_CONOUT$.log"},
      {"lpt9", "_lpt9"},
      {"COM1.txt", "_COM1.txt"},
      {"COM\u00B9.txt", "_COM\u00B9.txt"},  // Windows reads the superscript as a digit
      {"COM10.txt", "COM10.txt"},
      {"COM0", "COM0"},
      {"console.txt", "console.txt"},
      {"...", "datei"},
      {"___", "datei"},
      {"_._", "_._"},
      {"", "datei"},
      {"a<b>.txt ", "a_b_.txt"},
      {"x:y|z?*\"", "x_y_z___"},
      {"tab\there\x7f\xc2\x85", "tab_here__"},
      {"\xff\xfe.txt", "__.txt"},
      {"\xef\xbf\xbd.txt", "_.txt"},  // U+FFFD itself
      {"  trailing. . .", "trailing"},
      {"\u00a0nbsp\u3000", "nbsp"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"/etc/", "datei"},
      {"..", "datei"},
      {"report.txt:secret", "report.txt_secret"},
      {"\\\\?\\C:\\boot.ini", "boot.ini"},
      {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
      {"\\\\.\\COM1", "_COM1"},
      {"..\u2215..\u2215x", "..\u2215..\u2215x"},  // division slash: a name, not a separator
      {"\uff0e\uff0e\uff0fx", "\uff0e\uff0e\uff0fx"},  // full-width dots and solidus
      {a245 + ".docx", std::string(195, 'a') + ".docx"},
      {a225 + ext25, (a225 + ext25).substr(0, 200)},
      {long199 + "\u00e9\u00e9", long199},  // the cut does not split a UTF-8 sequence
      {std::string(300, '_'), "datei"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::SafeName(c.in), c.want) << c.in;
}

TEST(UniquePath, NextFreeName) {
  TempFolder dir;
  auto touch = [&](const std::string& n) { std::ofstream(dir.File(n)) << "x"; };
  auto next = [&](const std::string& n) {
    auto p = files::UniquePath(dir.Path().string(), n);
    EXPECT_TRUE(p) << n;
    return p ? std::filesystem::path(*p).filename().string() : "";
  };
  EXPECT_EQ(next("report.pdf"), "report.pdf");
  touch("report.pdf");
  EXPECT_EQ(next("report.pdf"), "report (2).pdf");
  touch("report (2).pdf");
  EXPECT_EQ(next("report.pdf"), "report (3).pdf");
  touch("archive.tar.gz");
  EXPECT_EQ(next("archive.tar.gz"), "archive.tar (2).gz");
  touch("README");
  EXPECT_EQ(next("README"), "README (2)");
  std::filesystem::create_directory(dir.Path() / "folder");
  EXPECT_EQ(next("folder"), "folder (2)");  // a folder takes the name too
}

TEST(UniquePath, EndsWhenTheFileSystemKeepsFailing) {
  TempFolder dir;
  std::ofstream(dir.File("plain")) << "x";
  // Every candidate below a plain file fails with "not a directory".
  auto p = files::UniquePath(dir.File("plain"), "a.txt");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("Not a directory"), std::string::npos) << p.error().message();
}

TEST(PathRule, Posix) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},           {"/home/user", true},    {"/home/user/", false}, {"/home//user", false},
      {"/home/./user", false}, {"/home/../etc", false}, {"/..", false},       {"relative/x", false},
      {"", false},           {"/a/b..c/.d", true},
  };
  for (auto [p, ok] : cases) EXPECT_EQ(files::ValidPathPosix(p), ok) << p;
}

TEST(PathRule, Windows) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},
      {"C:\\Users\\anna\\Desktop", true},
      {"d:\\x", true},
      {"C:\\Users\\..\\Windows", false},
      {"C:\\Users\\.\\anna", false},
      {"C:\\Users\\", false},
      {"C:\\Users\\\\anna", false},
      {"C:/Users/anna", false},
      {"C:", false},
      {"C:Users", false},
      {"\\Users", false},
      {"Users\\anna", false},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\dir\\file.txt", true},
      {"\\\\server\\share\\..\\other", false},
      {"\\\\?\\C:\\Windows", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"\\\\.\\pipe\\x", false},
      {"\\\\server", false},
      {"", false},
  };
  for (auto [p, ok] : cases) EXPECT_EQ(files::ValidPathWindows(p), ok) << p;
}

}  // namespace
