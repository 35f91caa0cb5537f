// Pieces of the service runtime under Wine: the dispatcher's refusal outside
// the service manager as it reaches the service log, and a program started
// as the logged-on user through the real token calls.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/text.h"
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

}  // namespace
