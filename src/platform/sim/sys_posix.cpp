/*
 * Answers questions about the process and its machine from POSIX calls, /proc and the environment,
 * each independently of the others.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/sys.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  // Drops the program name; with argc 0 both ends are argv and the list is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

base::Result<std::string> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail("executable path: " + ec.message());
  return p.string();
}

std::string Hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so even a cut-off name is terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The stand-in platform has no desktop shell: it names the address instead.
base::Status OpenBrowser(const std::string& address) {
  std::cout << "open " << address << std::endl;
  return {};
}

}  // namespace platform
