#include <winsock2.h>
#include <windows.h>

#include "net/private_socket.h"

namespace net {

boost::system::error_code keepFromChildren(NativeSocket s) {
  if (SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) return {};
  return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

}  // namespace net
