// The stand-in platform has no service manager: the configuration folder is
// a private folder (AV_CONFIG_DIR, or "Ambervolta" in the temporary folder),
// installing a service fails and there is never one, nor a program folder,
// to remove.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "winsvc/winsvc.h"

namespace winsvc {

std::string ConfigDir() {
  const char* dir = std::getenv("AV_CONFIG_DIR");
  if (dir && *dir) return dir;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return base::PathText((ec ? std::filesystem::path("/tmp") : tmp) / "Ambervolta");
}

std::string UpdateStatusPath() { return base::PathText(base::PathOf(ConfigDir()) / "update-status.json"); }

base::Status ProtectDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(base::PathOf(dir), ec);
  if (ec) return base::Fail("mkdir " + dir + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return base::Fail("chmod " + dir + ": " + std::strerror(errno));
  return {};
}

std::string ProgramDir() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return base::PathText((ec ? std::filesystem::path("/tmp") : tmp) / "Ambervolta-program");
}

std::string InstalledExePath() { return base::PathText(base::PathOf(ProgramDir()) / "ambervolta-agent"); }

base::Result<std::vector<std::string>> RemoveProgramDir() { return std::vector<std::string>{}; }

base::Status Install(const std::string&, const std::string&) { return base::Fail("create service: services exist only on Windows"); }

base::Status Uninstall() { return {}; }

}  // namespace winsvc
