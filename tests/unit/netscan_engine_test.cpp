#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "netscan/engine.h"
#include "netscan/probes.h"

namespace netscan {
namespace {

using namespace std::chrono_literals;

TEST(Ports, RequestedCleanedAndExtrasAppended) {
  EXPECT_EQ(portList({0, 80, 80, 3389, 70000}), (std::vector<int>{80, 3389, 21, 22, 23, 443, 515, 631, 8080, 9100}));
  EXPECT_EQ(portList({}), (std::vector<int>{445, 3389, 5985, 5986, 139, 21, 22, 23, 80, 443, 515, 631, 8080, 9100}));
  EXPECT_EQ(portList({-5, 0, 65536}), portList({}));
  std::vector<int64_t> many;
  for (int p = 1000; p < 1030; p++) many.push_back(p);
  auto l = portList(many);
  ASSERT_EQ(l.size(), 25u);  // 16 requested and the 9 extras
  EXPECT_EQ(l[15], 1015);
  EXPECT_EQ(l[16], 21);
}

TEST(Addresses, NetworkAndBroadcastLeftOutUpToSlash30) {
  struct Case {
    const char* cidr;
    size_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
      {"10.0.0.0/20", 4094, "10.0.0.1", "10.0.15.254"},
      {"10.0.0.4/30", 2, "10.0.0.5", "10.0.0.6"},
      {"10.0.0.4/31", 2, "10.0.0.4", "10.0.0.5"},
      {"10.0.0.7/32", 1, "10.0.0.7", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    auto a = addresses(ParseCIDR(c.cidr)->prefix);
    ASSERT_EQ(a.size(), c.count) << c.cidr;
    EXPECT_EQ(IPv4Text(a.front()), c.first);
    EXPECT_EQ(IPv4Text(a.back()), c.last);
  }
}

TEST(Neighbors, TokensFromAnyLayout) {
  const char* windows =
      "\r\nInterface: 192.168.1.20 --- 0xb\r\n  Internet Address      Physical Address      Type\r\n"
      "  192.168.1.1           00-1a-2b-3c-4d-5e     dynamic\r\n"
      "  192.168.1.7           0-1a-2b-3c-4d-5     dynamic\r\n"
      "  192.168.1.255         ff-ff-ff-ff-ff-ff     static\r\n"
      "  224.0.0.22            01-00-5e-00-00-16     static\r\n";
  const char* linux =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.1.0.5         0x1         0x2         aa:bb:cc:00:11:22     *        eth0\n"
      "10.1.0.6         0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "10.1.0.5         0x1         0x2         aa:bb:cc:00:11:23     *        eth0\n"
      "1.2.3.4.5 x 11:22:33:44:55:66:77\n"
      "999.1.1.1 02:00:00:00:00:01\n";
  Neighbors w = parseNeighbors(windows);
  EXPECT_EQ(w, (Neighbors{{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.7", "00:1A:2B:3C:4D:05"}}));
  Neighbors l = parseNeighbors(linux);
  EXPECT_EQ(l, (Neighbors{{"10.1.0.5", "AA:BB:CC:00:11:23"}}));  // the later line wins
  EXPECT_EQ(padMAC("0-1a-2b-3c-4d-5e"), "00:1a:2b:3c:4d:5e");
}

// A small network of fake devices; every operation is recorded.
struct FakeNet {
  std::set<std::string> pings;
  std::map<std::string, std::set<int>> open;
  std::map<std::string, std::string> names;
  Neighbors neighbors;
  std::atomic<int> identified{0};

  ScanOps ops() {
    ScanOps o;
    o.ping = [this](const base::Context&, const std::string& ip) { return pings.count(ip) > 0; };
    o.dial = [this](const base::Context&, const std::string& hp) {
      auto colon = hp.rfind(':');
      auto it = open.find(hp.substr(0, colon));
      return it != open.end() && it->second.count(std::stoi(hp.substr(colon + 1))) > 0;
    };
    o.lookup = [this](const base::Context&, const std::string& ip) {
      auto it = names.find(ip);
      return it == names.end() ? std::string() : it->second;
    };
    o.neighbors = [this](const base::Context&) { return neighbors; };
    o.identify = [this](const base::Context&, const std::string& ip, const std::vector<int>& ports) {
      identified++;
      if (ip == "10.0.0.10") return identity{"srv10", "Microsoft", "Windows-Netzwerk: X"};
      return identity{"id-" + ip, "", ""};
    };
    return o;
  }
};

ScanRun initial() {
  ScanRun r;
  r.State = "running";
  r.Message = "Suche nach Geräten im Netzwerk …";
  r.Technician = "Anna";
  r.StartedAt = 1700000000;
  r.Total = 256;
  return r;
}

TEST(Scan, FindsNamesAndSortsDevices) {
  FakeNet net;
  net.pings = {"10.0.0.9", "10.0.0.10"};
  net.open["10.0.0.10"] = {445, 80};
  net.open["10.0.0.2"] = {3389};
  net.names["10.0.0.9"] = "nine.lan.";
  net.names["10.0.0.4"] = "arp-only";
  net.neighbors = {{"10.0.0.9", "00:11:22:33:44:09"}, {"10.0.0.4", "00:11:22:33:44:04"}, {"10.0.1.1", "00:11:22:33:44:99"}};
  std::vector<ScanRun> reports;
  ScanRun run = scan(base::Context::Background(), " 10.0.0.0/28 ", {}, net.ops(), initial(),
                     [&](ScanRun r) { reports.push_back(std::move(r)); });

  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().Total, 14);  // replaces the count the caller started with
  EXPECT_EQ(reports.front().Scanned, 0);
  EXPECT_EQ(reports.front().CIDR, "10.0.0.0/28");
  EXPECT_EQ(reports.back(), run);
  EXPECT_EQ(run.State, "done");
  EXPECT_EQ(run.Technician, "Anna");
  EXPECT_GT(run.FinishedAt, 0);
  EXPECT_EQ(run.Scanned, 14);
  EXPECT_EQ(run.Message, "14 Adressen geprüft: 4 Gerät(e) antworten, davon 2 wahrscheinlich Windows.");
  std::vector<Target> want = {
      {"10.0.0.2", "id-10.0.0.2", {3389}, true, "", "", ""},
      {"10.0.0.4", "arp-only", {}, false, "", "", "00:11:22:33:44:04"},
      {"10.0.0.9", "nine.lan.", {}, false, "", "", "00:11:22:33:44:09"},
      {"10.0.0.10", "srv10", {445, 80}, true, "Microsoft", "Windows-Netzwerk: X", ""},
  };
  EXPECT_EQ(run.Found, want);
  EXPECT_EQ(net.identified, 4);
}

TEST(Scan, ReportsEverySecondWithCopiesAndCancels) {
  // Every probe but those of .1 and .2 blocks until the scan ends; after two
  // periodic reports the callback cancels it, so the workers' addresses are
  // all that is probed.
  FakeNet net;
  net.pings = {"10.0.0.1", "10.0.0.2"};
  net.neighbors = {{"10.0.0.1", "00:11:22:33:44:01"}};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  int periodic = 0;
  ScanOps ops = net.ops();
  ops.period = 5ms;
  auto fakePing = ops.ping;
  std::atomic<int> blocked{0};
  ops.ping = [&](const base::Context& c, const std::string& ip) {
    if (ip != "10.0.0.1" && ip != "10.0.0.2") {
      blocked++;
      c.Wait();
    }
    return fakePing(c, ip);
  };
  std::vector<ScanRun> kept;
  // Cancelled once every worker waits on an address, however slowly they start.
  ScanRun run = scan(ctx, "10.0.0.0/23", {}, ops, initial(), [&](ScanRun r) {
    if (r.State == "running" && r.Scanned > 0) {
      kept.push_back(r);
      if (++periodic >= 2 && blocked == kWorkers) cancel();
    }
  });
  EXPECT_EQ(run.State, "failed");
  EXPECT_EQ(run.Scanned, kWorkers + 2);
  EXPECT_EQ(run.Message, "Der Scan wurde abgebrochen (258 von 510 Adressen geprüft).");
  ASSERT_EQ(run.Found.size(), 2u);
  EXPECT_EQ(run.Found[0].IP, "10.0.0.1");
  // No neighbour phase, and what the identification found (it starts as
  // soon as a device is found) is not applied to a cancelled run.
  for (const Target& t : run.Found) {
    EXPECT_EQ(t.MAC, "");
    EXPECT_EQ(t.Hostname, "");
  }
  ASSERT_GE(kept.size(), 2u);
  for (const auto& k : kept) EXPECT_LE(k.Found.size(), 2u);  // snapshots stayed as they were
}

// On an attached network the neighbour answers say which addresses exist:
// only those, the ones whose ping answered and the ones the system could not
// tell about have their ports tried. The records are those a scan of every
// address gives when the same devices are in the neighbour table.
TEST(Scan, AttachedNetworkProbesOnlyWhatAnswered) {
  FakeNet net;
  net.pings = {"10.0.0.9"};
  net.open["10.0.0.2"] = {3389};
  net.open["10.0.0.5"] = {22};
  net.open["10.0.0.7"] = {80};  // answers no neighbour request and no ping
  net.names["10.0.0.4"] = "quiet.lan.";
  Neighbors answers = {{"10.0.0.2", "00:11:22:33:44:02"}, {"10.0.0.4", "00:11:22:33:44:04"}};
  ScanOps ops = net.ops();
  std::mutex mu;
  std::set<std::string> dialled;
  auto dial = ops.dial;
  ops.dial = [&](const base::Context& c, const std::string& hp) {
    std::lock_guard lock(mu);
    dialled.insert(hp.substr(0, hp.rfind(':')));
    return dial(c, hp);
  };
  ops.attached = [](const Prefix& p) { return p.Text() == "10.0.0.0/28"; };
  ops.resolve = [&](const base::Context&, const std::vector<uint32_t>& addrs, const answerFunc& answered) {
    EXPECT_EQ(addrs.size(), 14u);
    for (const auto& [ip, mac] : answers) answered(*ParseIPv4(ip), mac);
    answered(*ParseIPv4("10.0.0.5"), "");  // the system could not tell
    answered(*ParseIPv4("10.0.0.6"), "");
    answered(*ParseIPv4("10.9.9.9"), "00:11:22:33:44:99");  // not in the range
  };
  net.neighbors = {};
  ScanRun attached = scan(base::Context::Background(), "10.0.0.0/28", {}, ops, initial(), [](ScanRun) {});
  EXPECT_EQ(dialled, (std::set<std::string>{"10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.9"}));
  std::vector<Target> want = {
      {"10.0.0.2", "id-10.0.0.2", {3389}, true, "", "", "00:11:22:33:44:02"},
      {"10.0.0.4", "quiet.lan.", {}, false, "", "", "00:11:22:33:44:04"},
      {"10.0.0.5", "id-10.0.0.5", {22}, false, "", "", ""},
      {"10.0.0.9", "id-10.0.0.9", {}, false, "", "", ""},
  };
  EXPECT_EQ(attached.Found, want);
  EXPECT_EQ(attached.Scanned, 14);
  EXPECT_EQ(attached.Message, "14 Adressen geprüft: 4 Gerät(e) antworten, davon 1 wahrscheinlich Windows.");

  // The same devices scanned as a routed network, the neighbours known from
  // the system's table; .7 is gone, as it would be on a real network.
  net.open.erase("10.0.0.7");
  net.neighbors = answers;
  ScanRun routed = scan(base::Context::Background(), "10.0.0.0/28", {}, net.ops(), initial(), [](ScanRun) {});
  EXPECT_EQ(routed.Found, attached.Found);
  EXPECT_EQ(routed.Message, attached.Message);
}

// The ports of one address are tried at the same time: each attempt waits
// until all of them are under way (or gives up after a while).
TEST(Scan, PortsOfAnAddressAreTriedAtOnce) {
  FakeNet net;
  ScanOps ops = net.ops();
  std::mutex mu;
  std::condition_variable cv;
  size_t inFlight = 0, most = 0;
  const size_t ports = portList({}).size();
  ops.dial = [&](const base::Context&, const std::string&) {
    std::unique_lock lock(mu);
    most = std::max(most, ++inFlight);
    cv.notify_all();
    cv.wait_for(lock, 2s, [&] { return most == ports; });
    inFlight--;
    return true;
  };
  ScanRun run = scan(base::Context::Background(), "10.0.0.7/32", {}, ops, initial(), [](ScanRun) {});
  EXPECT_EQ(most, ports);
  ASSERT_EQ(run.Found.size(), 1u);
  EXPECT_EQ(run.Found[0].Ports, portList({}));  // in list order, however they came back
}

// Pings, port attempts, name lookups (three sockets each: DNS, NetBIOS,
// multicast DNS) and identifications (the sockets of their probes) of the
// whole scan share one bound on sockets in flight, and use it: more at once
// than addresses in progress. Every address answers, so pings and port
// attempts overlap, and the names and identities follow.
TEST(Scan, SocketsInFlightStayWithinOneBound) {
  FakeNet net;
  ScanOps ops = net.ops();
  // More at once than addresses in progress, where the bound allows that.
  const int overlap = std::min(kWorkers, ops.maxSockets / 2);
  std::atomic<int> inFlight{0}, most{0};
  std::mutex mu;
  std::condition_variable overlapped;
  auto busy = [&](int sockets, std::chrono::milliseconds d) {
    int now = inFlight += sockets;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    {
      // Each piece of work holds its sockets until the scan has had that
      // many in flight (or a while has passed), so that a machine that
      // starts threads slowly still shows the overlap.
      std::unique_lock lock(mu);
      if (most > overlap) {
        overlapped.notify_all();
      } else {
        overlapped.wait_for(lock, 2s, [&] { return most > overlap; });
      }
    }
    std::this_thread::sleep_for(d);
    inFlight -= sockets;
  };
  ops.ping = [&](const base::Context&, const std::string&) {
    busy(1, 20ms);
    return true;
  };
  ops.dial = [&](const base::Context&, const std::string&) {
    busy(1, 5ms);
    return false;
  };
  ops.lookup = [&](const base::Context&, const std::string&) {
    busy(3, 5ms);
    return std::string();
  };
  ops.identify = [&](const base::Context&, const std::string&, const std::vector<int>& ports) {
    busy(identifySockets(ports), 5ms);
    return identity{};
  };
  ScanRun run = scan(base::Context::Background(), "10.0.0.0/22", {}, ops, initial(), [](ScanRun) {});
  EXPECT_EQ(run.Scanned, 1022);
  EXPECT_EQ(run.Found.size(), 1022u);
  EXPECT_LE(most, ops.maxSockets);
  EXPECT_GT(most, overlap);
}

// On an attached network a device is identified as soon as it is found,
// while other addresses are still being probed, and the reports say how far
// the scan has come: the last address's ping waits for a report that counts
// the identified device.
TEST(Scan, IdentifiesEachDeviceAsSoonAsFound) {
  FakeNet net;
  net.pings = {"10.0.0.1"};
  ScanOps ops = net.ops();
  ops.period = 5ms;
  ops.attached = [](const Prefix&) { return true; };
  ops.resolve = [](const base::Context&, const std::vector<uint32_t>&, const answerFunc&) {};  // no neighbour answers
  std::mutex mu;
  std::condition_variable cv;
  bool shown = false;
  auto fakePing = ops.ping;
  ops.ping = [&](const base::Context& c, const std::string& ip) {
    if (ip == "10.0.0.14") {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 5s, [&] { return shown; });
    }
    return fakePing(c, ip);
  };
  std::vector<std::string> messages;
  ScanRun run = scan(base::Context::Background(), "10.0.0.0/28", {}, ops, initial(), [&](ScanRun r) {
    std::lock_guard lock(mu);
    if (r.State != "running") return;
    messages.push_back(r.Message);
    if (r.Message == "13 von 14 Adressen geprüft, 1 Gerät(e) gefunden, 1 davon erkannt …") {
      shown = true;
      cv.notify_all();
    }
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(run.State, "done");
  ASSERT_EQ(run.Found.size(), 1u);
  EXPECT_EQ(run.Found[0].Hostname, "id-10.0.0.1");
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "Suche nach Geräten im Netzwerk …");  // the first report, before any probe
}

// On a routed network the devices are named and identified once every
// address has had its say, as before: the slow last ping has ended when the
// one device is identified.
TEST(Scan, RoutedNetworkIdentifiesAfterTheProbing) {
  FakeNet net;
  net.pings = {"10.0.0.1"};
  ScanOps ops = net.ops();
  std::atomic<int> pinged{0}, pingedAtIdentify{-1}, pingedAtLookup{-1};
  auto fakePing = ops.ping;
  ops.ping = [&](const base::Context& c, const std::string& ip) {
    if (ip == "10.0.0.14") std::this_thread::sleep_for(200ms);
    bool answered = fakePing(c, ip);
    pinged++;
    return answered;
  };
  auto fakeIdentify = ops.identify;
  ops.identify = [&](const base::Context& c, const std::string& ip, const std::vector<int>& ports) {
    pingedAtIdentify = pinged.load();
    return fakeIdentify(c, ip, ports);
  };
  auto fakeLookup = ops.lookup;
  ops.lookup = [&](const base::Context& c, const std::string& ip) {
    pingedAtLookup = pinged.load();
    return fakeLookup(c, ip);
  };
  ScanRun run = scan(base::Context::Background(), "10.0.0.0/28", {}, ops, initial(), [](ScanRun) {});
  ASSERT_EQ(run.Found.size(), 1u);
  EXPECT_EQ(pingedAtIdentify, 14);
  EXPECT_EQ(pingedAtLookup, 14);
}

// An operation that throws counts as no answer, on either kind of network;
// the scan still decides every address.
TEST(Scan, ThrowingOperationsCountAsNoAnswer) {
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "routed");
    FakeNet net;
    net.pings = {"10.0.0.3"};
    ScanOps ops = net.ops();
    auto ping = ops.ping;
    ops.ping = [&](const base::Context& c, const std::string& ip) {
      if (ip == "10.0.0.5") throw std::runtime_error("ping");
      return ping(c, ip);
    };
    ops.dial = [](const base::Context&, const std::string& hp) -> bool {
      if (hp.starts_with("10.0.0.3:")) throw std::runtime_error("dial");
      return false;
    };
    ops.lookup = [](const base::Context&, const std::string&) -> std::string { throw std::runtime_error("lookup"); };
    ops.identify = [](const base::Context&, const std::string&, const std::vector<int>&) -> identity {
      throw std::runtime_error("identify");
    };
    if (attached) {
      ops.attached = [](const Prefix&) { return true; };
      ops.resolve = [](const base::Context&, const std::vector<uint32_t>&, const answerFunc& answered) {
        answered(*ParseIPv4("10.0.0.9"), "00:11:22:33:44:09");
        throw std::runtime_error("resolve");
      };
    }
    ScanRun run = scan(base::Context::Background(), "10.0.0.0/28", {}, ops, initial(), [](ScanRun) {});
    EXPECT_EQ(run.State, "done");
    EXPECT_EQ(run.Scanned, 14);
    std::vector<std::string> ips;
    for (const auto& t : run.Found) ips.push_back(t.IP);
    EXPECT_EQ(ips, attached ? (std::vector<std::string>{"10.0.0.3", "10.0.0.9"}) : std::vector<std::string>{"10.0.0.3"});
  }
}

TEST(Scan, UnusableNetworkFailsAtOnce) {
  FakeNet net;
  std::vector<ScanRun> reports;
  ScanRun run = scan(base::Context::Background(), "127.0.0.0/24", {}, net.ops(), initial(),
                     [&](ScanRun r) { reports.push_back(r); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(run.State, "failed");
  EXPECT_EQ(run.Message, "dieses Netzwerk kann nicht gescannt werden");
  EXPECT_GT(run.FinishedAt, 0);
  EXPECT_EQ(EncodeScanRun(run).find("\"found\":[]") != std::string::npos, true);
}

TEST(Scan, FoundIsBoundedAt1024) {
  FakeNet net;
  ScanOps ops = net.ops();
  ops.ping = [](const base::Context&, const std::string&) { return true; };
  ScanRun run = scan(base::Context::Background(), "10.0.0.0/20", {}, ops, initial(), [](ScanRun) {});
  EXPECT_EQ(run.Scanned, 4094);
  EXPECT_EQ(run.Found.size(), kMaxFound);
  EXPECT_EQ(run.Found.front().IP, "10.0.0.1");  // handed out in ascending order
  EXPECT_EQ(net.identified, 1024);
}

TEST(Probe, EndedContextIsNotAlive) {
  FakeNet net;
  net.open["10.0.0.1"] = {22};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  ScanOps ops = net.ops();
  auto r = probe(ctx, "10.0.0.1", {22}, ops.dial, ops.ping, ops.lookup);
  EXPECT_FALSE(r.alive);
  auto live = probe(base::Context::Background(), "10.0.0.1", {21, 22}, ops.dial, ops.ping, ops.lookup);
  EXPECT_TRUE(live.alive);
  EXPECT_EQ(live.target.Ports, std::vector<int>{22});
  EXPECT_FALSE(live.target.Windows);
}

}  // namespace
}  // namespace netscan
