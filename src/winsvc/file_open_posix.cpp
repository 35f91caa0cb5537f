#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "winsvc/file_open.h"

namespace winsvc {

base::Result<std::FILE*> openForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail("open " + path + ": " + std::strerror(errno));
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    int e = errno;
    ::close(fd);
    return base::Fail("open " + path + ": " + std::strerror(e));
  }
  return f;
}

}  // namespace winsvc
