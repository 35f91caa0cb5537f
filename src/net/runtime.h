// The one network runtime of the process: an Asio io_context run by two
// threads, created on first use and stopped and joined at process exit.
// Blocking network calls post their work here and wait for it.
#pragma once

namespace boost::asio {
class io_context;
}

namespace net {

boost::asio::io_context& IoContext();

}  // namespace net
