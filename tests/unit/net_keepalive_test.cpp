// Keep-alive settings on a real loopback connection, read back from the
// system. Under Wine this shows which of the options Wine passes through.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "net/keepalive.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

using tcp = boost::asio::ip::tcp;

// One socket option as the system reports it; nothing when it cannot say.
std::optional<long> option(tcp::socket& s, int level, int name) {
#ifdef _WIN32
  DWORD v = 0;
  int len = sizeof v;
  if (getsockopt(s.native_handle(), level, name, reinterpret_cast<char*>(&v), &len) != 0) return std::nullopt;
  return static_cast<long>(v);
#else
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(s.native_handle(), level, name, &v, &len) != 0) return std::nullopt;
  return v;
#endif
}

struct Want {
  const char* name;
  int level, option;
  long value;
};

// What the settings must read back as, in the units of each system.
std::vector<Want> wanted() {
#ifdef _WIN32
  return {{"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
          {"TCP_KEEPIDLE", IPPROTO_TCP, 3, 15},
          {"TCP_KEEPINTVL", IPPROTO_TCP, 17, 5},
          {"TCP_KEEPCNT", IPPROTO_TCP, 16, 4},
          {"TCP_MAXRT", IPPROTO_TCP, 5, 60}};
#else
  return {{"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
          {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
          {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 5},
          {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 4},
          {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 60000}};
#endif
}

TEST(KeepAlive, ConnectedSocketReadsBackItsSettings) {
  boost::asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ioc);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  for (const Want& w : wanted()) {
    auto before = option(client, w.level, w.option);
    if (before) {
      EXPECT_NE(*before, w.value) << w.name << " is already set by default: the check would prove nothing";
    }
  }
  auto st = net::keepAlive(client);
  std::printf("keepAlive: %s\n", st ? "all options set" : st.error().message().c_str());
#ifndef _WIN32
  EXPECT_TRUE(st) << st.error().message();
#endif
  std::string refused = st ? "" : st.error().message();
  for (const Want& w : wanted()) {
    auto got = option(client, w.level, w.option);
    std::printf("%s: %s\n", w.name, got ? std::to_string(*got).c_str() : "cannot be read");
    // The keep-alive switch is the one option every system has.
    if (std::string(w.name) == "SO_KEEPALIVE") {
      ASSERT_EQ(got, w.value);
    }
    // An option that was not refused and can be read holds its value.
    if (got && refused.find(w.name) == std::string::npos) {
      EXPECT_EQ(*got, w.value) << w.name;
    }
  }
}

}  // namespace
