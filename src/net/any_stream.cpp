/*
 * Forwards each operation to the plain or the TLS layer, depending on whether tls_ is set. Reads
 * first drain the read-ahead buffer and then go through readLower, which fills either that buffer
 * or the caller's memory; writes are not buffered here. The read-ahead state has no lock, so a
 * read must complete before the next one starts.
 */
#include "net/any_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <algorithm>
#include <cstring>

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Boost 1.81's type-erased handler cannot be posted through its own erased
// executor, which Beast's operations do. Every caller here completes on the
// stream's executor anyway, so the handler is bound to that one.
template <class Handler>
auto onStream(AnyStream& s, Handler&& h) {
  return asio::bind_executor(s.get_executor(), std::forward<Handler>(h));
}

}  // namespace

AnyStream::AnyStream(beast::tcp_stream tcp) : plain_(std::make_unique<beast::tcp_stream>(std::move(tcp))) {}

AnyStream::AnyStream(beast::tcp_stream tcp, asio::ssl::context& tls)
    : tls_(std::make_unique<TLSStream>(std::move(tcp), tls)) {}

// The layer lives on the heap, so a move leaves its address unchanged. A moved-from stream has no
// layer and may only be assigned to or destroyed.
AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream& AnyStream::operator=(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

AnyStream::executor_type AnyStream::get_executor() noexcept {
  return tls_ ? tls_->get_executor() : plain_->get_executor();
}

beast::tcp_stream& AnyStream::tcp() { return tls_ ? tls_->next_layer() : *plain_; }

AnyStream::TLSStream* AnyStream::tls() { return tls_.get(); }

void AnyStream::close() { tcp().close(); }

void AnyStream::asyncHandshake(asio::ssl::stream_base::handshake_type type, DoneHandler h) {
  if (!tls_) {
    // The lambda hides the handler's own executor, so post runs it on the stream's.
    asio::post(get_executor(), [h = std::move(h)]() mutable { std::move(h)(error_code{}); });
    return;
  }
  tls_->async_handshake(type, onStream(*this, std::move(h)));
}

void AnyStream::asyncTeardown(beast::role_type role, DoneHandler h) {
  using beast::websocket::async_teardown;
  if (tls_) {
    async_teardown(role, *tls_, onStream(*this, std::move(h)));
  } else {
    async_teardown(role, *plain_, onStream(*this, std::move(h)));
  }
}

void AnyStream::teardown(beast::role_type role, error_code& ec) {
  using beast::websocket::teardown;
  if (tls_) {
    // Without the using declaration, this name would find the two-argument member itself.
    teardown(role, *tls_, ec);
  } else {
    teardown(role, *plain_, ec);
  }
}

namespace {
constexpr size_t kReadAhead = 65536;
}  // namespace

void AnyStream::readSome(asio::mutable_buffer b, IoHandler h) {
  ReadAhead& a = *ahead_;
  if (a.begin < a.end) {
    // Leftovers alone answer the read, even a large one: with 100 bytes left, a request for 70000
    // completes with 100.
    size_t n = std::min(b.size(), a.end - a.begin);
    std::memcpy(b.data(), a.bytes.data() + a.begin, n);
    a.begin += n;
    // A completion never runs inside the call that starts the operation.
    asio::post(get_executor(), [h = std::move(h), n]() mutable { std::move(h)(error_code{}, n); });
    return;
  }
  // A large read gains nothing from the extra copy, so it goes straight into the caller's memory.
  if (b.size() == 0 || b.size() >= kReadAhead) return readLower(b, std::move(h));
  a.bytes.resize(kReadAhead);
  a.begin = a.end = 0;
  auto filled = [ahead = ahead_, b, h = std::move(h)](error_code ec, size_t got) mutable {
    size_t n = std::min(b.size(), got);
    std::memcpy(b.data(), ahead->bytes.data(), n);
    // If 14 bytes were asked for and 1000 arrived, begin is 14 and 986 bytes wait for later reads.
    // If no more arrived than was asked for, begin equals end and the next read goes to the
    // connection.
    ahead->begin = n;
    ahead->end = got;
    std::move(h)(ec, n);
  };
  readLower(asio::buffer(a.bytes), onStream(*this, std::move(filled)));
}

void AnyStream::readLower(asio::mutable_buffer b, IoHandler h) {
  if (tls_) {
    tls_->async_read_some(b, onStream(*this, std::move(h)));
  } else {
    plain_->async_read_some(b, onStream(*this, std::move(h)));
  }
}

void AnyStream::writeSome(const WriteBuffers& b, IoHandler h) {
  if (tls_) {
    // Unused entries of b are empty buffers and add no bytes.
    tls_->async_write_some(b, onStream(*this, std::move(h)));
  } else {
    plain_->async_write_some(b, onStream(*this, std::move(h)));
  }
}

}  // namespace net
