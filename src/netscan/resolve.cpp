// A device's name: reverse DNS through the system resolver, its NetBIOS
// name and its multicast-DNS name, asked at the same time.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <mutex>

#include "net/runtime.h"
#include "net/waiter.h"
#include "netscan/engine.h"
#include "netscan/parallel.h"
#include "netscan/probes.h"

namespace netscan {

namespace {

namespace asio = boost::asio;

// The resolver's own thread answers; a late answer finds only the shared
// state, which it keeps alive until then.
std::string reverseDNS(const base::Context& ctx, const std::string& ip) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(ip, ec);
  if (ec) return "";
  struct State {
    asio::ip::tcp::resolver resolver{net::IoContext()};
    net::Waiter done;
    std::mutex mu;
    std::string name;
  };
  auto st = std::make_shared<State>();
  st->resolver.async_resolve(asio::ip::tcp::endpoint(addr, 0),
                             [st](boost::system::error_code ec, asio::ip::tcp::resolver::results_type r) {
                               if (!ec && !r.empty()) {
                                 std::lock_guard lock(st->mu);
                                 st->name = r.begin()->host_name();
                               }
                               st->done.finish(ec);
                             });
  auto got = st->done.waitOr(ctx);
  if (!got || *got) {
    if (!got) st->resolver.cancel();
    return "";
  }
  std::lock_guard lock(st->mu);
  // Without a name the resolver gives the address back as text.
  if (st->name.empty()) return "";
  asio::ip::make_address(st->name, ec);
  if (!ec) return "";
  if (st->name.back() != '.') st->name += '.';
  return st->name;
}

}  // namespace

std::string resolveName(const base::Context& parent, const std::string& ip) {
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::milliseconds(2500));
  std::string dns, netbios, mdns;
  runAll({[&] { dns = reverseDNS(ctx, ip); }, [&] { netbios = netbiosName(ctx, ip); }, [&] { mdns = mdnsName(ctx, ip); }});
  if (!dns.empty()) return dns;
  if (!netbios.empty()) return netbios;
  return mdns;
}

}  // namespace netscan
