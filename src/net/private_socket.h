// Sockets that no child process receives. Asio opens its sockets
// inheritable on Windows (and without close-on-exec elsewhere); the agent
// starts programs, some of them as the logged-on user, so every socket is
// opened here and marked before it is used. Used by this component and the
// network scanner.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace net {

// The system's socket handle (SOCKET on Windows, a descriptor elsewhere);
// every Asio socket's native handle converts to it.
using NativeSocket = boost::asio::detail::socket_type;

// Not inheritable on Windows, closed on exec elsewhere.
boost::system::error_code keepFromChildren(NativeSocket s);

// Opens s for p, closing what it held before, and marks it; on an error it
// is left closed.
template <class Socket>
boost::system::error_code openPrivate(Socket& s, const typename Socket::protocol_type& p) {
  boost::system::error_code ec, ignored;
  s.close(ignored);
  s.open(p, ec);
  if (!ec) ec = keepFromChildren(s.native_handle());
  if (ec) s.close(ignored);
  return ec;
}

// Tries the endpoints in turn, as Asio's range connect does, each with a
// fresh socket of attempt's making; the first success ends the search, and
// so does an aborted attempt (the caller's context ended).
template <class Endpoints, class Attempt>
boost::system::error_code connectEach(const Endpoints& endpoints, Attempt&& attempt) {
  boost::system::error_code ec = boost::asio::error::not_found;
  for (const auto& entry : endpoints) {
    ec = attempt(entry.endpoint());
    if (!ec || ec == boost::asio::error::operation_aborted) break;
  }
  return ec;
}

}  // namespace net
