// What the scan needs from the operating system: ICMP echo, the system's
// neighbour (ARP) table, this computer's own addresses, reverse names
// through the system resolver, and the processors the scan may use. One
// implementation per platform.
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
// Whether the network lies on one of this computer's own interfaces (and
// the system can be asked for neighbours there).
bool attachedNetwork(const Prefix& p);
// Asks the system to resolve the neighbour of every address at once and
// tells each answer; this computer's own addresses answer with their own
// MAC. Returns when all have answered or the time bound has passed.
void resolveNeighbors(const base::Context& ctx, const std::vector<uint32_t>& addrs, const answerFunc& answered);

// The processors this process may run on (its affinity), at least 1.
int usableProcessors();

inline constexpr char kPingPayload[8] = {'a', 'v', 'o', 'l', 't', 0, 0, 0};

}  // namespace netscan
