#include "mft_fixture.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace mfttest {

namespace {

base::Status callEntry(const char* name) {
  const std::wstring path = std::filesystem::path(testEncoderPath()).wstring();
  HMODULE lib = LoadLibraryW(path.c_str());
  if (!lib) return base::Fail("load " + testEncoderPath() + ": error " + std::to_string(GetLastError()));
  auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  HRESULT hr = fn ? fn() : E_NOINTERFACE;
  FreeLibrary(lib);
  if (FAILED(hr)) return base::Fail(std::string(name) + ": HRESULT " + std::to_string(uint32_t(hr)));
  return {};
}

}  // namespace

std::string testEncoderPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (std::filesystem::path(std::wstring(self, n)).parent_path() / AV_MFT_DLL).string();
}

base::Status registerTestEncoder() { return callEntry("DllRegisterServer"); }
base::Status unregisterTestEncoder() { return callEntry("DllUnregisterServer"); }

void setBehaviour(const std::string& words, const std::string& logPath, unsigned hangMs) {
  SetEnvironmentVariableA("AV_TEST_MFT", words.c_str());
  SetEnvironmentVariableA("AV_TEST_MFT_LOG", logPath.empty() ? nullptr : logPath.c_str());
  SetEnvironmentVariableA("AV_TEST_MFT_HANG_MS", hangMs ? std::to_string(hangMs).c_str() : nullptr);
  if (!logPath.empty()) std::filesystem::remove(logPath);
}

std::vector<std::string> readCallLog(const std::string& logPath) {
  std::vector<std::string> lines;
  std::ifstream in(logPath);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string freshFolder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace mfttest
