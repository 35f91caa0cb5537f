// Linux: ICMP echo through a datagram ICMP socket (or a raw one where only
// root may ping), the kernel's neighbour table, and getifaddrs. Neighbours
// are resolved by the kernel: a datagram to the discard port makes it ask,
// and its table (over netlink) says who answered.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <thread>

#include "netscan/platform.h"
#include "netscan/records.h"

namespace netscan {

namespace {

uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

struct FD {
  int fd = -1;
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool icmpPing(const base::Context& ctx, const std::string& ip) {
  std::string v4 = ip.rfind("::ffff:", 0) == 0 ? ip.substr(7) : ip;
  auto addr = ParseIPv4(v4);
  if (!addr || ctx.Done()) return false;
  bool raw = false;
  FD s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP)};
  if (s.fd < 0) {
    s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (s.fd < 0) return false;
  static thread_local std::minstd_rand rng{std::random_device{}()};
  uint16_t id = static_cast<uint16_t>(rng()), seq = static_cast<uint16_t>(rng());
  uint8_t pkt[8 + sizeof kPingPayload] = {8, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8), uint8_t(seq)};
  std::memcpy(pkt + 8, kPingPayload, sizeof kPingPayload);
  uint16_t sum = checksum(pkt, sizeof pkt);
  pkt[2] = static_cast<uint8_t>(sum >> 8);
  pkt[3] = static_cast<uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(*addr);
  if (::sendto(s.fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  uint8_t buf[256];
  for (;;) {
    // Short polls, so that the end of the context is seen soon.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ctx.Done()) return false;
    pollfd p{s.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (r < 0) return false;
    if (r == 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return false;
    if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    const uint8_t* icmp = buf;
    size_t len = static_cast<size_t>(n);
    if (raw) {  // raw sockets see the IP header, and every echo of the host
      if (len < 20) continue;
      size_t ihl = (buf[0] & 0x0F) * 4u;
      if (ihl < 20 || len < ihl) continue;
      icmp += ihl;
      len -= ihl;
    }
    if (len < 8 || icmp[0] != 0) continue;  // an echo reply
    // The datagram socket rewrites the identifier; the sequence is ours in both.
    uint16_t gotSeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    uint16_t gotID = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    if (gotSeq != seq || (raw && gotID != id)) continue;
    return true;
  }
}

std::string readNeighbors(const base::Context&) {
  std::ifstream in("/proc/net/arp");
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  constexpr size_t kMax = 1 << 20;  // far more than any neighbour table holds
  if (s.size() > kMax) s.resize(kMax);
  return s;
}

Neighbors localAddresses() {
  Neighbors out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::map<std::string, std::string> macs;  // interface name -> MAC
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0], ll->sll_addr[1], ll->sll_addr[2],
                  ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    macs[a->ifa_name] = text;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto it = macs.find(a->ifa_name);
    if (it == macs.end() || it->second == "00:00:00:00:00:00") continue;
    uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    out[IPv4Text(ip)] = it->second;
  }
  ::freeifaddrs(list);
  return out;
}

bool attachedNetwork(const Prefix& p) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool attached = false;
  for (ifaddrs* a = list; a && !attached; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    int bits = __builtin_popcount(mask);
    // The whole range lies inside the interface's own network.
    attached = bits > 0 && bits <= p.bits && (ip & mask) == (p.addr & mask);
  }
  ::freeifaddrs(list);
  return attached;
}

namespace {

// How long after the last request an answer still counts: a device on the
// local link answers within milliseconds; the kernel asks again only after
// a second.
constexpr auto kNeighborWait = std::chrono::milliseconds(1000);
constexpr auto kNeighborPoll = std::chrono::milliseconds(10);

// The kernel's IPv4 neighbours that answered (reachable) or were set by
// hand (permanent), over netlink.
std::map<uint32_t, std::string> confirmedNeighbors() {
  std::map<uint32_t, std::string> out;
  FD s{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (s.fd < 0) return out;
  struct {
    nlmsghdr h;
    ndmsg m;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETNEIGH;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.m.ndm_family = AF_INET;
  if (::send(s.fd, &req, sizeof req, 0) < 0) return out;
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) return out;
    ssize_t n = ::recv(s.fd, buf.data(), buf.size(), 0);
    if (n <= 0) return out;
    auto len = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return out;
      if (h->nlmsg_type != RTM_NEWNEIGH) continue;
      auto* m = static_cast<ndmsg*>(NLMSG_DATA(h));
      if ((m->ndm_state & (NUD_REACHABLE | NUD_PERMANENT)) == 0) continue;
      std::optional<uint32_t> ip;
      std::string mac;
      auto alen = static_cast<int>(NLMSG_PAYLOAD(h, sizeof(ndmsg)));
      auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(m) + NLMSG_ALIGN(sizeof(ndmsg)));
      for (; RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        const auto* v = static_cast<const uint8_t*>(RTA_DATA(a));
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) ip = uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
        if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6) {
          char text[18];
          std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
          mac = text;
        }
      }
      if (ip && !mac.empty() && mac != "00:00:00:00:00:00") out[*ip] = mac;
    }
  }
}

}  // namespace

void resolveNeighbors(const base::Context& ctx, const std::vector<uint32_t>& addrs, const answerFunc& answered) {
  if (addrs.empty()) return;
  std::set<uint32_t> left(addrs.begin(), addrs.end());
  for (const auto& [ip, mac] : localAddresses()) {
    auto a = ParseIPv4(ip);
    if (a && left.erase(*a)) answered(*a, mac);
  }
  FD s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) {
    for (uint32_t a : left) answered(a, "");  // cannot ask: probe them all
    return;
  }
  for (uint32_t a : left) {
    if (ctx.Done()) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard
    to.sin_addr.s_addr = htonl(a);
    (void)::sendto(s.fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  auto deadline = std::chrono::steady_clock::now() + kNeighborWait;
  while (!left.empty() && !ctx.Done()) {
    for (const auto& [a, mac] : confirmedNeighbors())
      if (left.erase(a)) answered(a, mac);
    if (std::chrono::steady_clock::now() >= deadline) break;
    ctx.WaitFor(kNeighborPoll);
  }
}

int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace netscan
