#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "inventory/script_file.h"

namespace inventory {

namespace {

base::Error sysErr(const std::string& what, int e) {
  std::string text = what + ": " + std::error_code(e, std::generic_category()).message();
  if (e == EEXIST) return base::WrapText(text, ErrScriptExists);
  return base::Error(text);
}

}  // namespace

base::Status createScript(const std::string& path, std::string_view bytes) {
  // O_EXCL also refuses a link at the name, dangling or not.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(sysErr("create " + path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      base::Error err = sysErr("write " + path, n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(path.c_str());
      return base::Fail(err);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    base::Error err = sysErr("close " + path, errno);
    ::unlink(path.c_str());
    return base::Fail(err);
  }
  return {};
}

void removeScript(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace inventory
