// Pieces of the service runtime under Wine: the dispatcher's refusal outside
// the service manager as it reaches the service log, a program started as
// the logged-on user through the real token calls, and the tray's start of
// the host password command, which has to ask for administrator rights.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "winsvc/host.h"
#include "winsvc/launch_win.h"
#include "winsvc/service_config.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

fs::path tempFolder(const std::string& name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  fs::path dir = fs::path(tmp) / (name + "-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Not started by the service manager, the dispatcher cannot connect; the
// failure is returned and logged as one line with the log's one prefix.
TEST(ServiceRuntime, DispatcherFailureIsLoggedWithOnePrefix) {
  fs::path dir = tempFolder("av-runservice");
  winsvc::ServiceConfig cfg;
  cfg.LogPath = base::Narrow((dir / "service.log").wstring());
  auto st = winsvc::RunService(cfg);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("StartServiceCtrlDispatcher: "));
  std::string log = slurp(dir / "service.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d service: StartServiceCtrlDispatcher: [^\n]+\n)")))
      << log;
  fs::remove_all(dir);
}

// The whole path of a program for the user: session, user token, elevation
// check, linked token, environment block, CreateProcessAsUser on
// "winsta0\default". The probe reports the elevation type it runs with:
// never the elevated half of a split token.
TEST(InteractiveStart, RunsAProgramAsTheLoggedOnUserWithoutElevation) {
  HANDLE self = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self));
  TOKEN_ELEVATION_TYPE own{};
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(self, TokenElevationType, &own, sizeof own, &n));
  CloseHandle(self);

  wchar_t buf[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  fs::path probe = fs::path(std::wstring(buf, len)).parent_path() / "win_elevation_probe.exe";
  auto p = winsvc::startInteractiveAgent(base::Narrow(probe.wstring()), "");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(WaitForSingleObject(p->get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p->get(), &code));
  std::printf("elevation type: this process %d, the program started for the user %lu\n", static_cast<int>(own),
              static_cast<unsigned long>(code));
  EXPECT_NE(code, static_cast<DWORD>(TokenElevationTypeFull));
  if (own == TokenElevationTypeFull) { EXPECT_EQ(code, static_cast<DWORD>(TokenElevationTypeLimited)); }
}

// The texts of a window's static controls.
std::vector<std::wstring> staticTexts(HWND window) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(child, cls, 32);
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        if (_wcsicmp(cls, L"Static") == 0 && text[0]) reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// "Host-Kennwort setzen / ändern" in the tray starts set-host-password as the
// logged-on user, without rights; the command asks the shell for them
// ("runas"). Wine's shell does not raise a limited token, so here the raised
// start has no rights either: its box begins with a capital and says what to
// do instead, naming the executable.
TEST(InteractiveStart, HostPasswordWithoutRightsSaysWhatToDo) {
  wchar_t buf[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  fs::path agent = fs::path(std::wstring(buf, len)).parent_path().parent_path().parent_path() / "src" / "cmd" /
                   "ambervolta-agent.exe";
  ASSERT_TRUE(fs::exists(agent)) << agent;
  auto st = winsvc::openHostSetup(base::Narrow(agent.wstring()), "set-host-password");
  ASSERT_TRUE(st) << st.error().message();
  HWND box = nullptr;
  for (int i = 0; i < 300 && !box; i++) {
    box = FindWindowW(L"#32770", L"Ambervolta Host-Kennwort");
    if (!box) Sleep(100);
  }
  ASSERT_TRUE(box) << "no message box from set-host-password";
  std::string text;
  for (const auto& t : staticTexts(box)) text += base::Narrow(t);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  std::printf("the box says: %s\n", text.c_str());
  EXPECT_THAT(text, ::testing::StartsWith("Zum Setzen des Host-Kennworts sind Windows-Administratorrechte nötig. Bitte in "
                                          "einer Eingabeaufforderung, die mit „Als Administrator ausführen“ geöffnet "
                                          "wurde, \""));
  EXPECT_THAT(text, ::testing::EndsWith("ambervolta-agent.exe\" set-host-password eingeben."));
  for (int i = 0; i < 100 && FindWindowW(L"#32770", L"Ambervolta Host-Kennwort"); i++) Sleep(100);
}

}  // namespace
