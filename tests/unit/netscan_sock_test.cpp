// The probes' sockets on loopback: answers arrive, and a silent peer or
// the end of the context ends every blocked call.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "netscan/engine.h"
#include "netscan/sock.h"

namespace netscan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Sock, TCPExchangeAndSilentPeer) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  uint16_t port = acceptor.local_endpoint().port();
  std::jthread server([&] {
    asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    char buf[4];
    asio::read(s, asio::buffer(buf));
    asio::write(s, asio::buffer(std::string("SSH-2.0-Test_1\r\n")));
    asio::ip::tcp::socket silent(io);
    acceptor.accept(silent);  // accepts and never writes
    boost::system::error_code ec;
    asio::read(silent, asio::buffer(buf, 1), ec);  // until the client goes
  });
  auto ctx = base::Context::Background();
  auto c = TCPConn::Dial(ctx, "127.0.0.1", port, deadlineWithin(ctx, 5s));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Write("ping"));
  std::string got;
  ASSERT_TRUE(c->ReadFull(got, 7));
  EXPECT_EQ(got, "SSH-2.0");
  c.reset();

  // The silent peer: the read ends at the connection's deadline, empty.
  auto silent = TCPConn::Dial(ctx, "127.0.0.1", port, base::Clock::now() + 200ms);
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->ReadSome(64));
  EXPECT_FALSE(silent->Write("x") && silent->ReadSome(1));  // dead afterwards
  silent.reset();

  // A refused port, and text that is no address.
  acceptor.close();
  EXPECT_FALSE(tcpDial(ctx, "127.0.0.1:" + std::to_string(port)));
  EXPECT_FALSE(tcpDial(ctx, "localhost:22"));
  EXPECT_FALSE(tcpDial(ctx, "127.0.0.1:99999"));
}

TEST(Sock, UDPRetryAfterATimeoutAndCancel) {
  asio::io_context io;
  asio::ip::udp::socket peer(io, {asio::ip::make_address("127.0.0.1"), 0});
  uint16_t port = peer.local_endpoint().port();
  auto ctx = base::Context::Background();
  auto c = UDPConn::Open(ctx, "127.0.0.1", port);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send("first"));
  EXPECT_FALSE(c->Receive(100, base::Clock::now() + 50ms));  // nothing yet
  // A receive after a timed-out one still works (a retry on the same socket).
  char buf[16];
  asio::ip::udp::endpoint from;
  size_t n = peer.receive_from(asio::buffer(buf), from);
  EXPECT_EQ(std::string(buf, n), "first");
  peer.send_to(asio::buffer(std::string("answer")), from);
  auto got = c->Receive(100, base::Clock::now() + 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "answer");

  // The end of the context ends a receive that would wait much longer.
  auto [cctx, cancel] = base::WithCancel(base::Context::Background());
  auto d = UDPConn::Open(cctx, "127.0.0.1", port);
  ASSERT_TRUE(d);
  std::jthread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  EXPECT_FALSE(d->Receive(100, base::Clock::now() + std::chrono::hours(1)));
}

}  // namespace
}  // namespace netscan
