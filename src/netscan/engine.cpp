#include "netscan/engine.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "base/guard.h"
#include "base/semaphore.h"
#include "netscan/parallel.h"
#include "netscan/platform.h"
#include "netscan/pool.h"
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

namespace {

// The sockets of one scan in flight at once: every ping, port attempt, name
// lookup and identification takes its places first and gives them back
// after. Several places are taken under one lock, so that two takers of
// many cannot each hold a part and wait for the other.
class SocketBudget {
 public:
  explicit SocketBudget(int places) : sem_(places) {}
  bool Take(const base::Context& ctx, int n) {
    std::lock_guard lock(takeMu_);
    for (int i = 0; i < n; i++) {
      if (!sem_.Acquire(ctx)) {
        Give(i);
        return false;
      }
    }
    return true;
  }
  void Give(int n) {
    for (int i = 0; i < n; i++) sem_.Release();
  }

 private:
  std::mutex takeMu_;
  base::Semaphore sem_;
};

// A name lookup asks DNS, NetBIOS and multicast DNS at once.
constexpr int kLookupSockets = 3;

// What one scan knows about one address. Guarded by the scan's lock.
struct addressState {
  std::vector<bool> open;   // per port of the list
  int waiting = 0;          // port attempts (and, if counted, the ping) still to come
  bool started = false;     // its ports are being tried
  bool revealed = false;    // a neighbour answered for it
  bool pingAnswered = false;
  bool pingDone = false;
  bool pingCounted = false;  // its ping is one of the steps it waits for
  bool cut = false;         // the scan ended before a port attempt
  bool holdsPlace = false;  // one of the places of addresses in progress
  bool decided = false;     // counted in Scanned
};

// One scan in flight: the run, what is known of each address, and the
// threads that work on them. Every job runs on one of the pools, which are
// closed (joined) before the scan returns.
class scanJob {
 public:
  scanJob(const base::Context& ctx, const ScanOps& ops, const std::vector<int>& ports,
          const std::vector<uint32_t>& addrs, ScanRun& run)
      : ctx_(ctx), ops_(ops), ports_(ports), addrs_(addrs), run_(run), state_(addrs.size()) {
    for (auto& a : state_) a.open.assign(ports.size(), false);
  }

  void Run(const Prefix& network, const ProgressFunc& progress) {
    attached_ = ops_.attached && ops_.resolve && ops_.attached(network);
    {
      std::lock_guard lock(mu_);
      neighborsDone_ = !attached_;
      if (attached_) later(resolver_, [this] {
          // A failing operation counts as no answer, here as in every job.
          (void)base::Guard("neighbours", [&] {
            ops_.resolve(ctx_, addrs_, [this](uint32_t a, const std::string& mac) { answered(a, mac); });
          });
          std::lock_guard done(mu_);
          neighborsDone_ = true;
          for (size_t i = 0; i < state_.size(); i++) decideIfAbsent(i);
        });
      later(feeder_, [this] { feed(); });
    }
    flush();
    waitIdle(progress);
    // On a routed network the devices are named and identified once every
    // address has had its say, as they always were: there the port attempts
    // of many addresses at once can take the machine (a slow one, or Wine's
    // socket layer) so far that the probes' answers come too late.
    {
      std::lock_guard lock(mu_);
      for (auto& [pool, job] : afterProbing_) later(*pool, std::move(job));
      afterProbing_.clear();
    }
    flush();
    waitIdle(progress);
  }

  // Closes the pools (every job has ended by now), then hands out what the
  // identification found, in the order of Found.
  std::vector<identity> Finish() {
    for (WorkPool* p : {&feeder_, &resolver_, &pings_, &probes_, &identifies_}) p->Close();
    return std::move(ids_);
  }

  Neighbors Answered() {
    std::lock_guard lock(mu_);
    return macs_;
  }

 private:
  // Work in flight: a job counts from being noted until it has ended. Jobs
  // are noted under the lock and handed to their pools after it (flush), so
  // that a pool without threads may run one on the spot.
  void later(WorkPool& pool, std::function<void()> job) {  // under mu_
    busy_++;
    pending_.emplace_back(&pool, std::move(job));
  }
  void flush() {
    std::vector<std::pair<WorkPool*, std::function<void()>>> jobs;
    {
      std::lock_guard lock(mu_);
      jobs.swap(pending_);
    }
    for (auto& [pool, job] : jobs) {
      pool->Submit([this, job = std::move(job)] {
        (void)base::Guard("scan job", job);
        {
          std::lock_guard lock(mu_);
          if (--busy_ == 0) cv_.notify_all();
        }
        flush();
      });
    }
  }

  // Addresses in ascending order. On a routed network each takes one of the
  // places of addresses in progress and has its ports tried at once; on an
  // attached one only its ping starts here, and the neighbour answers start
  // the rest.
  void feed() {
    for (size_t i = 0; i < addrs_.size(); i++) {
      if (!attached_ && !places_.Acquire(ctx_)) return;
      std::unique_lock lock(mu_);
      if (ctx_.Done()) {
        if (!attached_) places_.Release();
        return;
      }
      if (!attached_) {
        state_[i].holdsPlace = true;
        start(i);
        countPing(i);
      }
      later(pings_, [this, i] { ping(i); });
      lock.unlock();
      flush();
    }
  }

  void ping(size_t i) {
    bool skip;
    {
      std::lock_guard lock(mu_);
      skip = state_[i].revealed;  // already known to be there
    }
    bool answered = false;
    if (!skip && !ctx_.Done() && budget_.Take(ctx_, 1)) {
      (void)base::Guard("ping", [&] { answered = ops_.ping(ctx_, IPv4Text(addrs_[i])); });
      budget_.Give(1);
    }
    std::lock_guard lock(mu_);
    addressState& a = state_[i];
    a.pingDone = true;
    a.pingAnswered = answered;
    if (answered) start(i);
    if (a.pingCounted) stepDone(i);
    else decideIfAbsent(i);
  }

  // Where nothing but the ping can say the address is there (a routed
  // network, or a neighbour the system could not tell about), the address
  // waits for it; a neighbour's answer does not.
  void countPing(size_t i) {  // under mu_
    addressState& a = state_[i];
    if (!a.started || a.pingDone || a.pingCounted) return;
    a.pingCounted = true;
    a.waiting++;
  }

  void answered(uint32_t addr, const std::string& mac) {
    if (addr < addrs_.front() || addr > addrs_.back()) return;
    size_t i = addr - addrs_.front();
    // An address the system could not tell about is probed as on a routed
    // network, and takes one of the places of addresses in progress.
    bool place = mac.empty() && places_.Acquire(ctx_);
    if (mac.empty() && !place) return;
    {
      std::lock_guard lock(mu_);
      addressState& a = state_[i];
      if (!mac.empty()) {
        a.revealed = true;
        macs_[IPv4Text(addr)] = mac;
      }
      if (place && (a.started || a.decided || a.holdsPlace || ctx_.Done())) {
        places_.Release();  // already under way
        place = false;
      }
      a.holdsPlace = a.holdsPlace || place;
      start(i);
      if (mac.empty()) countPing(i);
    }
    flush();
  }

  void start(size_t i) {  // under mu_
    addressState& a = state_[i];
    if (a.started || a.decided || ctx_.Done()) return;
    a.started = true;
    a.waiting += static_cast<int>(ports_.size());
    std::string host = IPv4Text(addrs_[i]);
    for (size_t k = 0; k < ports_.size(); k++) {
      later(probes_, [this, i, k, hostPort = host + ":" + std::to_string(ports_[k])] {
        bool open = false, cut = ctx_.Done();
        if (!cut && budget_.Take(ctx_, 1)) {
          (void)base::Guard("dial", [&] { open = ops_.dial(ctx_, hostPort); });
          budget_.Give(1);
        }
        std::lock_guard lock(mu_);
        state_[i].open[k] = open;
        state_[i].cut = state_[i].cut || cut;
        stepDone(i);
      });
    }
  }

  void stepDone(size_t i) {  // under mu_
    addressState& a = state_[i];
    if (--a.waiting > 0) return;
    if (!a.started) return decideIfAbsent(i);
    Target t;
    t.IP = IPv4Text(addrs_[i]);
    for (size_t k = 0; k < ports_.size(); k++) {
      if (!a.open[k]) continue;
      t.Ports.push_back(ports_[k]);
      if (windowsPort(ports_[k])) t.Windows = true;
    }
    bool alive = !a.cut && (a.revealed || a.pingAnswered || !t.Ports.empty());
    decide(i, alive ? &t : nullptr);
  }

  // An address that neither a neighbour nor a ping revealed is absent once
  // both have had their say.
  void decideIfAbsent(size_t i) {  // under mu_
    const addressState& a = state_[i];
    if (!a.started && !a.decided && a.pingDone && a.waiting == 0 && neighborsDone_) decide(i, nullptr);
  }

  // Counts the address; a device found is named (lookup) and identified at
  // the same time, right away.
  void decide(size_t i, Target* found) {  // under mu_
    addressState& a = state_[i];
    a.decided = true;
    if (a.holdsPlace) places_.Release();
    run_.Scanned++;
    if (!found || run_.Found.size() >= kMaxFound) return;
    // Found only grows until the scan ends, so k stays the device's place.
    size_t k = run_.Found.size();
    run_.Found.push_back(*found);
    ids_.emplace_back();
    // Right away on an attached network, after the probing on a routed one.
    auto queue = [this](WorkPool& pool, std::function<void()> job) {
      if (attached_) {
        later(pool, std::move(job));
      } else {
        afterProbing_.emplace_back(&pool, std::move(job));
      }
    };
    queue(probes_, [this, k, ip = found->IP] {
      if (ctx_.Done() || !budget_.Take(ctx_, kLookupSockets)) return;
      std::string name;
      (void)base::Guard("lookup", [&] { name = ops_.lookup(ctx_, ip); });
      budget_.Give(kLookupSockets);
      std::lock_guard lock(mu_);
      run_.Found[k].Hostname = std::move(name);
    });
    queue(identifies_, [this, k, ip = found->IP, ports = found->Ports] {
      if (ctx_.Done() || !budget_.Take(ctx_, identifySockets(ports))) return;
      identity id;
      (void)base::Guard("identify", [&] { id = ops_.identify(ctx_, ip, ports); });
      budget_.Give(identifySockets(ports));
      std::lock_guard lock(mu_);
      ids_[k] = std::move(id);
      identified_++;
    });
  }

  // Reports the progress every period until no job is in flight.
  void waitIdle(const ProgressFunc& progress) {
    std::unique_lock lock(mu_);
    while (busy_ > 0) {
      if (cv_.wait_for(lock, ops_.period, [&] { return busy_ == 0; })) break;
      ScanRun snapshot = run_;  // its own copy of Found
      snapshot.Message = progressText();
      lock.unlock();
      progress(std::move(snapshot));
      lock.lock();
    }
  }

  std::string progressText() const {  // under mu_
    return std::to_string(run_.Scanned) + " von " + std::to_string(run_.Total) + " Adressen geprüft, " +
           std::to_string(run_.Found.size()) + " Gerät(e) gefunden, " + std::to_string(identified_) +
           " davon erkannt …";
  }

  const base::Context& ctx_;
  const ScanOps& ops_;
  const std::vector<int>& ports_;
  const std::vector<uint32_t>& addrs_;

  std::mutex mu_;
  std::condition_variable cv_;
  ScanRun& run_;                      // Scanned and Found
  std::vector<addressState> state_;   // per address
  std::vector<identity> ids_;         // per target of Found
  Neighbors macs_;                    // the neighbours that answered
  std::vector<std::pair<WorkPool*, std::function<void()>>> pending_;
  std::vector<std::pair<WorkPool*, std::function<void()>>> afterProbing_;  // routed: names and identities
  int busy_ = 0;
  int identified_ = 0;
  bool attached_ = false;
  bool neighborsDone_ = false;

  SocketBudget budget_{ops_.maxSockets};
  base::Semaphore places_{kWorkers};  // addresses in progress on a routed network
  // Last, so that they are joined before everything their jobs use goes.
  WorkPool feeder_{"scan feeder", 1};
  WorkPool resolver_{"scan neighbours", 1};
  WorkPool pings_{"scan ping", std::min<size_t>(kWorkers, addrs_.size())};
  WorkPool probes_{"scan probe", static_cast<size_t>(ops_.probeThreads)};
  WorkPool identifies_{"scan identify", kParallelIdentify};
};

}  // namespace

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
  std::vector<identity> ids;
  Neighbors answered;
  {
    scanJob job(ctx, ops, ports, addrs, run);
    job.Run(parsed->prefix, progress);
    ids = job.Finish();
    answered = job.Answered();
  }

  if (!ctx.Done()) {
    // The names the identification found, then the neighbours: those that
    // answered, and the system's table over them (this computer's own
    // entries win), which may know devices no probe found.
    for (size_t i = 0; i < ids.size(); i++) {
      Target& t = run.Found[i];
      if (t.Hostname.empty()) t.Hostname = ids[i].Name;
      t.Vendor = ids[i].Vendor;
      t.Info = ids[i].Info;
    }
    Neighbors table = ops.neighbors(ctx);
    for (auto& [ip, mac] : table) answered[ip] = mac;
    size_t probed = run.Found.size();
    addNeighbors(ctx, run.Found, addrs, answered, ops.lookup);
    std::vector<Target> extra(run.Found.begin() + static_cast<std::ptrdiff_t>(probed), run.Found.end());
    identifyAll(ctx, extra, ops.identify);
    std::move(extra.begin(), extra.end(), run.Found.begin() + static_cast<std::ptrdiff_t>(probed));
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
  ops.attached = attachedNetwork;
  ops.resolve = resolveNeighbors;
  const int processors = usableProcessors();
  ops.maxSockets = std::clamp(64 * processors, 128, 512);
  ops.probeThreads = std::clamp(32 * processors, 64, 256);
  return ops;
}

ScanRun Host::Scan(const base::Context& ctx, const Request& req, ScanRun initial, const ProgressFunc& progress) {
  return scan(ctx, req.CIDR, req.Ports, ScanOps::Defaults(), std::move(initial), progress);
}

}  // namespace netscan
