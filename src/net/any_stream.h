// A TCP byte stream, with or without TLS, behind one type. Beast's WebSocket
// and HTTP code is compiled once for both kinds of connection, and the TCP and
// TLS operations underneath once, in any_stream.cpp. For .cpp files that use
// Beast anyway (the WebSocket client, the dev server); it has Asio and Beast
// inside, so no public header includes it.
#pragma once

#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <vector>

namespace net {

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TLSStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  // One gathered write takes at most this many buffers; the rest waits for
  // the next write_some, as the stream concept allows.
  using WriteBuffers = std::array<boost::asio::const_buffer, 8>;

  // Plain TCP.
  explicit AnyStream(boost::beast::tcp_stream tcp);
  // TLS over tcp; the TLS handshake is still to be done (asyncHandshake).
  AnyStream(boost::beast::tcp_stream tcp, boost::asio::ssl::context& tls);
  AnyStream(AnyStream&&) noexcept;
  AnyStream& operator=(AnyStream&&) noexcept;
  ~AnyStream();

  executor_type get_executor() noexcept;
  boost::beast::tcp_stream& tcp();  // the TCP layer, with or without TLS
  TLSStream* tls();                 // null for plain TCP
  void close();                     // closes the TCP connection at once

  // TLS only: completes at once for plain TCP.
  void asyncHandshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler h);
  // The end of a connection as Beast's WebSocket close wants it: TLS
  // close_notify, then the TCP shutdown.
  void asyncTeardown(boost::beast::role_type role, DoneHandler h);
  void teardown(boost::beast::role_type role, boost::system::error_code& ec);

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](IoHandler h, boost::asio::mutable_buffer b) { readSome(b, std::move(h)); }, token,
        firstOf(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](IoHandler h, const WriteBuffers& b) { writeSome(b, std::move(h)); }, token, gather(buffers));
  }

  // Found by Beast through argument-dependent lookup (timeouts, failures).
  friend void beast_close_socket(AnyStream& s) { s.close(); }

 private:
  template <class Seq>
  static boost::asio::mutable_buffer firstOf(const Seq& seq) {
    for (auto it = boost::asio::buffer_sequence_begin(seq); it != boost::asio::buffer_sequence_end(seq); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) return b;
    }
    return {};
  }

  template <class Seq>
  static WriteBuffers gather(const Seq& seq) {
    WriteBuffers out{};
    size_t n = 0;
    for (auto it = boost::asio::buffer_sequence_begin(seq);
         it != boost::asio::buffer_sequence_end(seq) && n < out.size(); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() != 0) out[n++] = b;
    }
    return out;
  }

  void readSome(boost::asio::mutable_buffer b, IoHandler h);
  void readLower(boost::asio::mutable_buffer b, IoHandler h);
  void writeSome(const WriteBuffers& b, IoHandler h);

  // Bytes read from the connection but not yet asked for. Beast asks for
  // little at a time (a WebSocket frame header with up to 1.5 KiB, or the
  // rest of a frame), and each read from the connection is a system call:
  // a read asking for less than kReadAhead fills this buffer instead, and
  // the next reads are served from it. Shared with a pending read's handler.
  struct ReadAhead {
    std::vector<char> bytes;
    size_t begin = 0, end = 0;
  };
  std::shared_ptr<ReadAhead> ahead_ = std::make_shared<ReadAhead>();

  std::unique_ptr<boost::beast::tcp_stream> plain_;  // exactly one of the two is set
  std::unique_ptr<TLSStream> tls_;
};

// Beast's WebSocket close finds these through argument-dependent lookup.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, AnyStream& s, TeardownHandler&& handler) {
  s.asyncTeardown(role, AnyStream::DoneHandler(std::forward<TeardownHandler>(handler)));
}
inline void teardown(boost::beast::role_type role, AnyStream& s, boost::system::error_code& ec) {
  s.teardown(role, ec);
}

}  // namespace net
