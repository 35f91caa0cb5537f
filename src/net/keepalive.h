// TCP keep-alive for every connection of the agent. A path that dies without
// a word (cable pulled, NAT entry dropped, laptop asleep) ends the connection
// within about a minute, whether it is idle or has data on the way, and the
// caller's reconnect logic takes over. The agent sends no keep-alive messages
// of its own; this all happens below the WebSocket. Internal to this
// component.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "base/error.h"

namespace net {

inline constexpr std::chrono::seconds kKeepAliveIdle{15};     // quiet time before the first probe
inline constexpr std::chrono::seconds kKeepAliveInterval{5};  // between unanswered probes
inline constexpr int kKeepAliveProbes = 4;                    // unanswered probes that end it
inline constexpr std::chrono::seconds kRetransmitLimit{60};   // data unacknowledged this long ends it

// Sets keep-alive and the retransmission limit on a connected socket. Fails
// with the options the system refused; the others are set all the same.
base::Status keepAlive(boost::asio::ip::tcp::socket& s);

}  // namespace net
