#include <fcntl.h>

#include <cerrno>

#include "net/private_socket.h"

namespace net {

boost::system::error_code keepFromChildren(NativeSocket s) {
  int flags = fcntl(s, F_GETFD);
  if (flags >= 0 && fcntl(s, F_SETFD, flags | FD_CLOEXEC) == 0) return {};
  return boost::system::error_code(errno, boost::system::system_category());
}

}  // namespace net
