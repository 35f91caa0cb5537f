// The user's side of the desktop object under Wine: the wallpaper hidden
// while sessions run and restored without touching the stored setting, and
// the file operations of transfers on the Windows file system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "files/files.h"
#include "platform/desktop.h"

namespace {

namespace fs = std::filesystem;

// Reads the wallpaper now in effect, which can differ from the stored setting that storedWallpaper
// reads. The buffer starts zeroed, so a call that writes nothing gives an empty string.
std::string wallpaper() {
  wchar_t buf[260] = {};
  SystemParametersInfoW(SPI_GETDESKWALLPAPER, 260, buf, 0);
  return base::Narrow(buf);
}

// The stored setting in the user's profile.
std::string storedWallpaper() {
  wchar_t buf[520] = {};
  // RegGetValueW counts in bytes, not characters, so this is the size of the whole array. A
  // missing value, one of another type or one too long for the buffer ends in the empty string
  // below.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return "";
  return base::Narrow(buf);
}

// A 2 x 2 bitmap file to use as wallpaper.
std::string writeBitmap(const fs::path& p) {
  std::ofstream f(p, std::ios::binary);
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = 2;
  ih.biHeight = 2;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  // Bitmap rows are padded to a multiple of four bytes: two pixels of 3 bytes make 6, padded to 8,
  // and two rows make 16.
  const char pixels[16] = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  // With the headers' 14 and 40 bytes the pixels start at 54 and the file is 70 bytes long.
  fh.bfSize = fh.bfOffBits + sizeof pixels;
  f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  f.write(reinterpret_cast<const char*>(&ih), sizeof ih);
  f.write(pixels, sizeof pixels);
  return base::PathText(p);
}

struct TempDir {
  // Process id and tick count keep runs apart. The initializer runs before the constructor's body,
  // which needs the finished path.
  fs::path path = fs::temp_directory_path() / ("av-user-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Wallpaper, HiddenWhileSessionsRunThenRestoredWithoutTouchingTheProfile) {
  TempDir dir;
  std::string bmp = writeBitmap(dir.path / "wand.bmp");
  std::wstring w = base::Widen(bmp);
  // The last argument 0 changes the wallpaper without writing it to the user's profile, so the
  // stored setting keeps its earlier value and serves as the baseline below.
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, w.data(), 0));
  ASSERT_EQ(wallpaper(), bmp);
  std::string stored = storedWallpaper();

  auto d = platform::NewDesktop({});
  ASSERT_TRUE(d) << d.error().message();
  // Borrowed from d, which keeps ownership. The cast gives null when the desktop object does not
  // implement this interface.
  auto* display = dynamic_cast<platform::DisplayCapturer*>(d->get());
  ASSERT_NE(display, nullptr);
  display->SetSessionDisplay("a", {});
  EXPECT_EQ(wallpaper(), "");
  // One session that wants the wallpaper is enough to show it, although "a" still hides it; once
  // "b" ends, "a" decides again.
  display->SetSessionDisplay("b", {false, true});  // b wants it
  EXPECT_EQ(wallpaper(), bmp);
  display->EndSessionDisplay("b");
  EXPECT_EQ(wallpaper(), "");
  EXPECT_EQ(storedWallpaper(), stored) << "the profile keeps its setting";
  // A session that never ends: closing the desktop restores.
  (*d)->Close();
  EXPECT_EQ(wallpaper(), bmp);
  EXPECT_EQ(storedWallpaper(), stored);
}

TEST(Files, UploadsGetSafeFreeNamesOnWindows) {
  TempDir dir;
  std::string in = base::PathText(dir.path);
  files::Receiver r;
  r.Dir = [&]() -> base::Result<std::string> { return in; };
  // The temporary stream closes at the end of the statement, so the name is taken before the
  // uploads start and the upload of the same name must become "report (2).pdf".
  std::ofstream(dir.path / "report.pdf") << "old";
  // Reserved device names get an underscore, but COM10 is not one of them. Forbidden characters
  // become underscores, trailing dots and spaces go, and of a path the last part stays.
  const std::pair<const char*, const char*> cases[] = {
      {"con.txt", "_con.txt"},     {"COM10.txt", "COM10.txt"}, {"report.pdf", "report (2).pdf"},
      {"a<b>.txt ", "a_b_.txt"},   {"x.txt:stream", "x.txt_stream"}, {"..\\..\\evil.dll", "evil.dll"},
      {"trail. . .", "trail"},     {"\\\\.\\NUL", "_NUL"},
  };
  uint32_t id = 1;
  for (auto [name, want] : cases) {
    ASSERT_TRUE(r.Start(id, name, 2, false)) << name;
    ASSERT_TRUE(r.Write(id, "ok")) << name;
    auto stored = r.End(id);
    ASSERT_TRUE(stored) << name << ": " << stored.error().message();
    EXPECT_EQ(stored->path, in + "\\" + want) << name;
    id++;
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path)) names.push_back(base::PathText(e.path().filename()));
  // Eight uploads and the earlier report.pdf make nine files, so this also fails when one upload
  // replaces another.
  EXPECT_EQ(names.size(), std::size(cases) + 1) << "no temporary file is left";
}

TEST(Files, ReadingAndListingOnWindows) {
  TempDir dir;
  // The variable may share its name with the namespace: a lookup before "::" ignores variables.
  std::string base = base::PathText(dir.path);
  std::ofstream(dir.path / "b.txt") << "12345";
  fs::create_directory(dir.path / "z-ordner");
  auto opened = files::OpenForRead(base + "\\b.txt");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->size, 5);
  struct Case {
    std::string path, text;
  };
  // The first two paths are well formed but name a folder and a device. The others are refused for
  // their form, even the "\\?\" path to the same b.txt that opened above.
  const Case refused[] = {
      {base, "keine reguläre Datei"},
      {"C:\\NUL", "keine reguläre Datei"},
      {base + "\\..\\b.txt", "ungültiger Pfad"},
      {"\\\\.\\C:", "ungültiger Pfad"},
      {"\\\\?\\" + base + "\\b.txt", "ungültiger Pfad"},
      {"C:/windows/win.ini", "ungültiger Pfad"},
  };
  for (const auto& c : refused) {
    auto r = files::OpenForRead(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.text) << c.path;
  }
  auto entries = files::List(base);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  // The name sorts after "b.txt", so a listing ordered by name alone would fail here.
  EXPECT_EQ((*entries)[0].Name, "z-ordner");  // folders first
  EXPECT_TRUE((*entries)[0].Dir);
  EXPECT_EQ((*entries)[1].Name, "b.txt");
  EXPECT_EQ((*entries)[1].Size, 5);
  EXPECT_GT((*entries)[1].MTime, 1600000000);
}

}  // namespace
