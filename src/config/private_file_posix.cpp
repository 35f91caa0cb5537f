#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "config/config.h"
#include "config/private_file.h"

namespace config {

namespace {

std::string sysText(int e) { return std::error_code(e, std::generic_category()).message(); }

base::Error opErr(const std::string& op, const std::string& path, int e) {
  std::string text = op + " " + path + ": " + sysText(e);
  if (e == ENOENT) return base::WrapText(text, ErrNotExist);
  if (e == EEXIST) return base::WrapText(text, ErrExist);
  return base::Error(text);
}

}  // namespace

NewFile::~NewFile() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

base::Status NewFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(h_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail("write: " + sysText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status NewFile::Close() {
  int fd = static_cast<int>(h_);
  h_ = -1;
  if (::close(fd) != 0) return base::Fail("close: " + sysText(errno));
  return {};
}

base::Result<NewFile> createNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(opErr("open", path, errno));
  return NewFile(fd);
}

base::Status renameReplace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return base::Fail("rename " + from + " " + to + ": " + sysText(errno));
  return {};
}

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

base::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(opErr("open", path, errno));
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::Fail(opErr("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace config
