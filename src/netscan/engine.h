// The scan engine: finds the devices of one IPv4 network and reports the run
// once at the start, every second while it runs, and once at the end. On a
// network that lies on one of this computer's own interfaces the neighbour
// (ARP) answers say which addresses exist, and only those and the ones that
// answer a ping have their ports probed; elsewhere every address is pinged
// and port-probed. An address's ports are tried at the same time, one bound
// holds the sockets of the whole scan, and each device is named (lookup,
// identification) as soon as it is found. Devices known only from the
// system's neighbour table are added at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "netscan/parse.h"
#include "netscan/records.h"

namespace netscan {

using dialFunc = std::function<bool(const base::Context&, const std::string& hostPort)>;
using pingFunc = std::function<bool(const base::Context&, const std::string& ip)>;
using lookupFunc = std::function<std::string(const base::Context&, const std::string& ip)>;
using identifyFunc = std::function<identity(const base::Context&, const std::string& ip, const std::vector<int>& ports)>;
// IPv4 text -> canonical MAC text.
using Neighbors = std::map<std::string, std::string>;
using neighborFunc = std::function<Neighbors(const base::Context&)>;
// Whether the network lies on one of this computer's interfaces and its
// neighbours can be asked.
using attachedFunc = std::function<bool(const Prefix&)>;
// Called for each address whose neighbour answered, with its canonical MAC;
// an empty MAC says the system could not tell (the address is then probed
// as on a routed network).
using answerFunc = std::function<void(uint32_t addr, const std::string& mac)>;
// Asks for the neighbour of every address at the same time and returns when
// all are answered or its own time bound has passed.
using resolveFunc = std::function<void(const base::Context&, const std::vector<uint32_t>&, const answerFunc&)>;
// Receives every report; periodic ones are copies the callee may keep.
using ProgressFunc = std::function<void(ScanRun)>;

// The replaceable operations of the engine; Defaults() gives the real ones.
struct ScanOps {
  dialFunc dial;
  pingFunc ping;
  lookupFunc lookup;
  neighborFunc neighbors;
  identifyFunc identify;
  attachedFunc attached;  // empty: every network is probed as a routed one
  resolveFunc resolve;
  std::chrono::milliseconds period{1000};  // progress reports while the scan runs
  // Sockets of one scan in flight at once (pings, port attempts, name
  // lookups, identification probes), and threads for port attempts and
  // name lookups. Defaults() gives fewer where the process may use few
  // processors: so many at once make the probes' answers come too late.
  int maxSockets = 512;
  int probeThreads = 256;
  static ScanOps Defaults();
};

// Addresses in progress at once on a routed network, and pings at once.
inline constexpr int kWorkers = 256;
inline constexpr int kParallelLookups = 32;
inline constexpr int kParallelIdentify = 32;
inline constexpr auto kScanLimit = std::chrono::minutes(30);

// The ports to probe for the requested ones (see the engine's rules).
std::vector<int> portList(const std::vector<int64_t>& requested);
// Every address of the network; network and broadcast left out up to /30.
std::vector<uint32_t> addresses(const Prefix& p);

struct probeResult {
  bool alive = false;
  Target target;
};
probeResult probe(const base::Context& ctx, const std::string& ip, const std::vector<int>& ports, const dialFunc& dial,
                  const pingFunc& ping, const lookupFunc& lookup);

// Neighbour table helpers.
std::string padMAC(std::string_view mac);
Neighbors parseNeighbors(std::string_view text);
void addNeighbors(const base::Context& ctx, std::vector<Target>& found, const std::vector<uint32_t>& addrs,
                  const Neighbors& neighbors, const lookupFunc& lookup);
void identifyAll(const base::Context& ctx, std::vector<Target>& found, const identifyFunc& identify);

ScanRun scan(const base::Context& ctx, const std::string& cidr, const std::vector<int64_t>& ports, const ScanOps& ops,
             ScanRun run, const ProgressFunc& progress);

// The default operations.
bool tcpDial(const base::Context& ctx, const std::string& hostPort);
std::string resolveName(const base::Context& ctx, const std::string& ip);
Neighbors neighborTable(const base::Context& ctx);

// The scanner and deployer that the control client runs (Host is the real
// one; tests drive their own). Scan: one scan
// with the default operations; the initial run comes from the caller (state
// "running", technician, start time), the final run is returned and
// reported. Deploy: the command on every target through PowerShell
// remoting (Windows only, see CanDeploy).
class Scanner {
 public:
  virtual ~Scanner() = default;
  virtual ScanRun Scan(const base::Context& ctx, const Request& req, ScanRun initial, const ProgressFunc& progress) = 0;
  virtual bool CanDeploy() const = 0;
  virtual DeployRun Deploy(const base::Context& ctx, const DeployRequest& req, DeployRun initial,
                           const std::function<void(DeployRun)>& progress) = 0;
};

class Host final : public Scanner {
 public:
  std::string Dir;         // working folder of deployments: the configuration folder
  std::string PowerShell;  // empty: the system's Windows PowerShell (tests name a stand-in)

  ScanRun Scan(const base::Context& ctx, const Request& req, ScanRun initial, const ProgressFunc& progress) override;
  bool CanDeploy() const override;
  // Sets WinRM's trusted hosts back where a deployment that ended with the
  // helper (a kill, a crash) left them changed; nothing to do in most runs.
  base::Status RestoreLeftovers(const base::Context& ctx) const;
  DeployRun Deploy(const base::Context& ctx, const DeployRequest& req, DeployRun initial,
                   const std::function<void(DeployRun)>& progress) override;
};

}  // namespace netscan
