// The records of a network scan and of a remote deployment as they travel
// over the control channel, the rules for the network text a scan is asked
// for, and the canonical form of hardware addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace netscan {

// A scan request from the server.
struct Request {
  std::string CIDR;            // "cidr"
  std::vector<int64_t> Ports;  // "ports", omitted when empty; cleaned by the engine
  bool operator==(const Request&) const = default;
};

// One device found.
struct Target {
  std::string IP;          // "ip"
  std::string Hostname;    // "hostname", omitted when empty
  std::vector<int> Ports;  // "ports", open TCP ports in probe order, [] when none
  bool Windows = false;    // "windows"
  std::string Vendor;      // "vendor", omitted when empty
  std::string Info;        // "info", omitted when empty
  std::string MAC;         // "mac", omitted when empty
  bool operator==(const Target&) const = default;
};

// The state of one scan, sent repeatedly while it runs.
struct ScanRun {
  std::string CIDR;        // "cidr", canonical network text
  std::string State;       // "state": "running", "done" or "failed"
  std::string Message;     // "message", omitted when empty
  std::string Technician;  // "technician", omitted when empty
  int64_t StartedAt = 0;   // "started_at", omitted when 0
  int64_t FinishedAt = 0;  // "finished_at", omitted when 0
  int64_t Scanned = 0;     // "scanned"
  int64_t Total = 0;       // "total"
  std::vector<Target> Found;  // "found", [] when empty
  bool operator==(const ScanRun&) const = default;
};

// A deployment request; Password is a secret and never logged or stored.
struct DeployRequest {
  std::vector<std::string> Targets;  // "targets"
  std::string Username;              // "username"
  std::string Password;              // "password"
  std::string Command;               // "command"
  bool TrustHosts = false;           // "trust_hosts", omitted when false
  bool operator==(const DeployRequest&) const = default;
};

struct DeployResult {
  std::string Target;   // "target"
  std::string State;    // "state"
  std::string Message;  // "message", omitted when empty
  bool operator==(const DeployResult&) const = default;
};

struct DeployRun {
  std::string State;       // "state"
  std::string Technician;  // "technician", omitted when empty
  int64_t StartedAt = 0;   // "started_at", omitted when 0
  int64_t FinishedAt = 0;  // "finished_at", omitted when 0
  std::vector<DeployResult> Results;  // "results"
  bool operator==(const DeployRun&) const = default;
};

inline constexpr size_t kMaxFound = 1024;
inline constexpr size_t kMaxDeployTargets = 64;
// A request names at most 16 usable ports; a longer list than this is not a
// request anyone means, and is refused as a whole.
inline constexpr size_t kMaxRequestPorts = 1024;

// An IPv4 network: the address with its host bits cleared, and the prefix length.
struct Prefix {
  uint32_t addr = 0;
  int bits = 0;
  std::string Text() const;  // "192.168.1.0/24"
  bool operator==(const Prefix&) const = default;
};

struct ParsedCIDR {
  Prefix prefix;
  uint64_t count = 0;  // 2^(32 - bits), network and broadcast included
};

// The network text of a scan request; errors are German texts for the technician.
base::Result<ParsedCIDR> ParseCIDR(std::string_view text);

// Six upper-case hexadecimal bytes joined by ":", or empty when the text is
// not a 6-byte hardware address.
std::string NormalizeMAC(std::string_view text);

// Dotted IPv4 text (four decimal numbers 0-255 without leading zeros), and back.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string IPv4Text(uint32_t addr);

// JSON of the records: one encoder and one decoder each.
std::string EncodeScanRun(const ScanRun& run);
base::Result<ScanRun> DecodeScanRun(std::string_view json);
base::Result<Request> DecodeRequest(std::string_view json);
std::string EncodeRequest(const Request& req);
std::string EncodeDeployRun(const DeployRun& run);
base::Result<DeployRun> DecodeDeployRun(std::string_view json);
base::Result<DeployRequest> DecodeDeployRequest(std::string_view json);

}  // namespace netscan
