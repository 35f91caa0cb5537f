#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net/keepalive.h"

namespace net {

// With TCP_USER_TIMEOUT set, Linux also ends an idle connection by it: once
// probes go unanswered and nothing has arrived for that long.
base::Status keepAlive(boost::asio::ip::tcp::socket& s) {
  int fd = s.native_handle();
  std::string refused;
  auto set = [&](int level, int name, const char* what, int value) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
      refused += std::string(refused.empty() ? "" : ", ") + what + ": " + std::strerror(errno);
    }
  };
  set(SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1);
  set(IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE", static_cast<int>(kKeepAliveIdle.count()));
  set(IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", static_cast<int>(kKeepAliveInterval.count()));
  set(IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", kKeepAliveProbes);
  set(IPPROTO_TCP, TCP_USER_TIMEOUT, "TCP_USER_TIMEOUT",
      static_cast<int>(std::chrono::milliseconds(kRetransmitLimit).count()));
  if (!refused.empty()) return base::Fail("keep-alive: " + refused);
  return {};
}

}  // namespace net
