#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <string>

#include "net/keepalive.h"

namespace net {

namespace {

// IPPROTO_TCP options of Windows 10 (1703 and 1709) that the mingw-w64
// headers do not name.
constexpr int kTcpKeepIdle = 3;    // TCP_KEEPIDLE, seconds
constexpr int kTcpMaxRT = 5;       // TCP_MAXRT, seconds
constexpr int kTcpKeepCnt = 16;    // TCP_KEEPCNT
constexpr int kTcpKeepIntvl = 17;  // TCP_KEEPINTVL, seconds

}  // namespace

base::Status keepAlive(boost::asio::ip::tcp::socket& s) {
  SOCKET h = s.native_handle();
  std::string refused;
  auto note = [&](const char* what) {
    refused += std::string(refused.empty() ? "" : ", ") + what + ": error " + std::to_string(WSAGetLastError());
  };
  auto trySet = [&](int level, int name, DWORD value) {
    return setsockopt(h, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
  };
  auto set = [&](int level, int name, const char* what, DWORD value) {
    if (!trySet(level, name, value)) note(what);
  };
  set(SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", TRUE);
  bool timesSet = trySet(IPPROTO_TCP, kTcpKeepIdle, static_cast<DWORD>(kKeepAliveIdle.count())) &&
                  trySet(IPPROTO_TCP, kTcpKeepIntvl, static_cast<DWORD>(kKeepAliveInterval.count()));
  if (!timesSet) {
    // Systems before Windows 10 1709 know only the older control code,
    // which takes milliseconds and leaves the count of probes at ten.
    tcp_keepalive vals{};
    vals.onoff = 1;
    vals.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveIdle).count());
    vals.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveInterval).count());
    DWORD returned = 0;
    if (WSAIoctl(h, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr, nullptr) != 0) {
      note("TCP_KEEPIDLE, TCP_KEEPINTVL and SIO_KEEPALIVE_VALS");
    }
  }
  set(IPPROTO_TCP, kTcpKeepCnt, "TCP_KEEPCNT", static_cast<DWORD>(kKeepAliveProbes));
  set(IPPROTO_TCP, kTcpMaxRT, "TCP_MAXRT", static_cast<DWORD>(kRetransmitLimit.count()));
  if (!refused.empty()) return base::Fail("keep-alive: " + refused);
  return {};
}

}  // namespace net
