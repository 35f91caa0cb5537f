// What the scan needs from the operating system: ICMP echo, the system's
// neighbour (ARP) table, this computer's own addresses, and reverse names
// through the system resolver. One implementation per platform.
#pragma once

#include <string>

#include "base/context.h"
#include "netscan/engine.h"

namespace netscan {

// One echo of the 8-byte payload within 800 milliseconds.
bool icmpPing(const base::Context& ctx, const std::string& ip);
// The neighbour table as text with one entry per line (an IPv4 address and
// a MAC somewhere in it); empty on any failure.
std::string readNeighbors(const base::Context& ctx);
// Every IPv4 address of this computer's interfaces with a 6-byte hardware address.
Neighbors localAddresses();

inline constexpr char kPingPayload[8] = {'a', 'v', 'o', 'l', 't', 0, 0, 0};

}  // namespace netscan
