#include "netscan/engine.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "base/guard.h"
#include "netscan/parallel.h"
#include "netscan/platform.h"
#include "netscan/probes.h"
#include "netscan/sock.h"

namespace netscan {

namespace {

constexpr int kDefaultPorts[] = {445, 3389, 5985, 5986, 139};
constexpr int kExtraPorts[] = {21, 22, 23, 80, 443, 515, 631, 8080, 9100};
constexpr int kWindowsPorts[] = {139, 445, 3389, 5985, 5986};
constexpr size_t kMaxRequested = 16;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

bool windowsPort(int p) { return std::find(std::begin(kWindowsPorts), std::end(kWindowsPorts), p) != std::end(kWindowsPorts); }

uint32_t numericIP(const std::string& ip) { return ParseIPv4(ip).value_or(0); }

}  // namespace

std::vector<int> portList(const std::vector<int64_t>& requested) {
  std::vector<int> ports;
  for (int64_t p : requested) {
    if (ports.size() == kMaxRequested) break;
    if (p < 1 || p > 65535 || std::find(ports.begin(), ports.end(), p) != ports.end()) continue;
    ports.push_back(static_cast<int>(p));
  }
  if (ports.empty()) ports.assign(std::begin(kDefaultPorts), std::end(kDefaultPorts));
  for (int p : kExtraPorts)
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  return ports;
}

std::vector<uint32_t> addresses(const Prefix& p) {
  uint64_t count = uint64_t{1} << (32 - p.bits);
  std::vector<uint32_t> out;
  uint64_t first = 0, last = count;
  if (p.bits <= 30) {
    first = 1;
    last = count - 1;
  }
  for (uint64_t i = first; i < last; i++) out.push_back(p.addr + static_cast<uint32_t>(i));
  return out;
}

probeResult probe(const base::Context& ctx, const std::string& ip, const std::vector<int>& ports, const dialFunc& dial,
                  const pingFunc& ping, const lookupFunc& lookup) {
  probeResult r;
  r.target.IP = ip;
  bool answered = ping(ctx, ip);
  std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  for (int p : ports) {
    if (ctx.Done()) return {false, r.target};
    if (dial(ctx, host + ":" + std::to_string(p))) {
      r.target.Ports.push_back(p);
      if (windowsPort(p)) r.target.Windows = true;
    }
  }
  r.alive = answered || !r.target.Ports.empty();
  if (r.alive) r.target.Hostname = lookup(ctx, ip);
  return r;
}

void addNeighbors(const base::Context& ctx, std::vector<Target>& found, const std::vector<uint32_t>& addrs,
                  const Neighbors& neighbors, const lookupFunc& lookup) {
  std::set<std::string> known;
  for (auto& t : found) {
    auto it = neighbors.find(t.IP);
    t.MAC = it == neighbors.end() ? "" : it->second;
    known.insert(t.IP);
  }
  std::vector<Target> extra;
  for (uint32_t a : addrs) {
    if (found.size() + extra.size() >= kMaxFound) break;
    std::string ip = IPv4Text(a);
    auto it = neighbors.find(ip);
    if (it == neighbors.end() || known.count(ip)) continue;
    Target t;
    t.IP = ip;
    t.MAC = it->second;
    extra.push_back(std::move(t));
  }
  parallelFor(extra.size(), kParallelLookups, [&](size_t i) { extra[i].Hostname = lookup(ctx, extra[i].IP); });
  for (auto& t : extra) found.push_back(std::move(t));
}

void identifyAll(const base::Context& ctx, std::vector<Target>& found, const identifyFunc& identify) {
  parallelFor(found.size(), kParallelIdentify, [&](size_t i) {
    Target& t = found[i];
    identity id = identify(ctx, t.IP, t.Ports);
    if (t.Hostname.empty()) t.Hostname = id.Name;
    t.Vendor = id.Vendor;
    t.Info = id.Info;
  });
}

ScanRun scan(const base::Context& parent, const std::string& cidr, const std::vector<int64_t>& requested,
             const ScanOps& ops, ScanRun run, const ProgressFunc& progress) {
  auto parsed = ParseCIDR(cidr);
  if (!parsed) {
    run.State = "failed";
    run.Message = parsed.error().message();
    run.FinishedAt = now();
    progress(run);
    return run;
  }
  const std::vector<int> ports = portList(requested);
  const std::vector<uint32_t> addrs = addresses(parsed->prefix);
  run.CIDR = parsed->prefix.Text();
  run.Total = static_cast<int64_t>(addrs.size());
  run.Scanned = 0;
  run.Found.clear();
  progress(run);

  auto [ctx, cancel] = base::WithTimeout(parent, kScanLimit);

  // The hand-out: addresses in ascending order, one at a time, none once the
  // context has ended. Guarded by mu like the run.
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;
  int active = 0;
  auto worker = [&] {
    for (;;) {
      uint32_t a;
      {
        std::lock_guard lock(mu);
        if (ctx.Done() || next == addrs.size()) break;
        a = addrs[next++];
      }
      probeResult r;
      (void)base::Guard("probe", [&] { r = probe(ctx, IPv4Text(a), ports, ops.dial, ops.ping, ops.lookup); });
      std::lock_guard lock(mu);
      run.Scanned++;
      if (r.alive && run.Found.size() < kMaxFound) run.Found.push_back(std::move(r.target));
    }
    std::lock_guard lock(mu);
    active--;
    cv.notify_all();
  };
  std::vector<std::jthread> workers;
  size_t want = std::min<size_t>(kWorkers, addrs.size());
  for (size_t i = 0; i < want; i++) {
    {
      std::lock_guard lock(mu);
      active++;
    }
    auto th = base::StartThread("scan worker", worker);
    if (!th) {
      std::lock_guard lock(mu);
      active--;
      break;
    }
    workers.push_back(std::move(*th));
  }
  if (workers.empty() && !addrs.empty()) {  // no thread to be had: probe here
    {
      std::lock_guard lock(mu);
      active++;
    }
    worker();
  }
  {
    std::unique_lock lock(mu);
    while (active > 0) {
      if (cv.wait_for(lock, ops.period, [&] { return active == 0; })) break;
      ScanRun snapshot = run;  // its own copy of Found
      lock.unlock();
      progress(std::move(snapshot));
      lock.lock();
    }
  }
  workers.clear();  // joins

  if (!ctx.Done()) {
    Neighbors table = ops.neighbors(ctx);
    addNeighbors(ctx, run.Found, addrs, table, ops.lookup);
    identifyAll(ctx, run.Found, ops.identify);
  }
  std::sort(run.Found.begin(), run.Found.end(),
            [](const Target& a, const Target& b) { return numericIP(a.IP) < numericIP(b.IP); });
  if (ctx.Done()) {
    run.State = "failed";
    run.Message = "Der Scan wurde abgebrochen (" + std::to_string(run.Scanned) + " von " + std::to_string(run.Total) +
                  " Adressen geprüft).";
  } else {
    size_t windows = std::count_if(run.Found.begin(), run.Found.end(), [](const Target& t) { return t.Windows; });
    run.State = "done";
    run.Message = std::to_string(run.Total) + " Adressen geprüft: " + std::to_string(run.Found.size()) +
                  " Gerät(e) antworten, davon " + std::to_string(windows) + " wahrscheinlich Windows.";
  }
  run.FinishedAt = now();
  progress(run);
  return run;
}

bool tcpDial(const base::Context& ctx, const std::string& hostPort) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : hostPort.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return false;
  return TCPConn::Dial(ctx, host, static_cast<uint16_t>(port), deadlineWithin(ctx, std::chrono::milliseconds(600))) !=
         nullptr;
}

Neighbors neighborTable(const base::Context& ctx) {
  Neighbors table = parseNeighbors(readNeighbors(ctx));
  for (const auto& [ip, mac] : localAddresses()) table[ip] = mac;
  return table;
}

ScanOps ScanOps::Defaults() {
  ScanOps ops;
  ops.dial = tcpDial;
  ops.ping = icmpPing;
  ops.lookup = resolveName;
  ops.neighbors = neighborTable;
  ops.identify = deviceIdentify;
  return ops;
}

ScanRun Host::Scan(const base::Context& ctx, const Request& req, ScanRun initial, const ProgressFunc& progress) {
  return scan(ctx, req.CIDR, req.Ports, ScanOps::Defaults(), std::move(initial), progress);
}

}  // namespace netscan
