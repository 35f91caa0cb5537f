// A plain HTTP server on 127.0.0.1 that answers every request with a fixed
// start and then the same byte without end (up to a cap that only bounds the
// test when a client does read everything): an endless header line, chunk
// line or error body. It counts what the client took, so a test can show
// that the client stopped reading early.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class HostileHTTPServer {
 public:
  static constexpr uint64_t kCap = 256u << 20;

  HostileHTTPServer(std::string start, char filler)
      : start_(std::move(start)),
        filler_(filler),
        acceptor_(ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::jthread([this] { loop(); });
  }
  ~HostileHTTPServer() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);  // ends the blocking accept
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Bytes of the answers the kernel took from the server so far; a client
  // that stops reading leaves it at its socket buffers.
  uint64_t sent() const { return sent_; }

 private:
  void loop() {
    for (;;) {
      boost::asio::ip::tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      timeval tv{5, 0};  // a client that neither reads nor closes cannot hold the test
      setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      serve(s);
    }
  }

  void serve(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    boost::asio::streambuf request;
    boost::asio::read_until(s, request, "\r\n\r\n", ec);
    if (ec) return;
    sent_ += boost::asio::write(s, boost::asio::buffer(start_), ec);
    const std::string block(65536, filler_);
    for (uint64_t n = 0; !ec && n < kCap; n += block.size()) sent_ += boost::asio::write(s, boost::asio::buffer(block), ec);
  }

  const std::string start_;
  const char filler_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> sent_{0};
  std::jthread thread_;  // last: joined before what it uses goes
};
