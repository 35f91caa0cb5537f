#include "netscan/records.h"

#include <cctype>

#include "netscan/records_json.h"

namespace netscan {

namespace {

constexpr int kMinPrefix = 20;
constexpr uint64_t kMaxAddresses = 4096;

std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number without sign or leading zero, at most max.
std::optional<uint32_t> decimal(std::string_view s, uint32_t max) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t addr = 0;
  for (int i = 0; i < 4; i++) {
    size_t dot = text.find('.');
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = decimal(i < 3 ? text.substr(0, dot) : text, 255);
    if (!part) return std::nullopt;
    addr = addr << 8 | *part;
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return addr;
}

std::string IPv4Text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

std::string Prefix::Text() const { return IPv4Text(addr) + "/" + std::to_string(bits); }

base::Result<ParsedCIDR> ParseCIDR(std::string_view text) {
  std::string_view t = trimBlanks(text);
  size_t slash = t.find('/');
  std::optional<uint32_t> addr, bits;
  if (slash != std::string_view::npos) {
    addr = ParseIPv4(t.substr(0, slash));
    bits = decimal(t.substr(slash + 1), 32);
  }
  if (!addr || !bits)
    return base::Fail("„" + std::string(text) + "“ ist kein gültiges IPv4-Netzwerk (Beispiel: 192.168.1.0/24)");
  uint32_t mask = *bits == 0 ? 0 : ~uint32_t{0} << (32 - *bits);
  uint32_t net = *addr & mask;
  bool loopback = (net >> 24) == 127;
  bool multicast = (net >> 28) == 0xE;
  if (loopback || multicast || net == 0) return base::Fail("dieses Netzwerk kann nicht gescannt werden");
  if (static_cast<int>(*bits) < kMinPrefix)
    return base::Fail("das Netzwerk ist zu groß – mindestens /" + std::to_string(kMinPrefix) + " (höchstens " +
                      std::to_string(kMaxAddresses) + " Adressen)");
  return ParsedCIDR{Prefix{net, static_cast<int>(*bits)}, uint64_t{1} << (32 - *bits)};
}

std::string NormalizeMAC(std::string_view text) {
  std::string s(trimBlanks(text));
  for (char& c : s)
    if (c == '-') c = ':';
  std::vector<int> bytes;
  // "xx:xx:xx:xx:xx:xx" or "xxxx.xxxx.xxxx"
  char sep = s.find(':') != std::string::npos ? ':' : '.';
  size_t group = sep == ':' ? 2 : 4;
  size_t pos = 0;
  while (true) {
    size_t end = s.find(sep, pos);
    std::string_view g = std::string_view(s).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (g.size() != group) return "";
    for (size_t i = 0; i < group; i += 2) {
      int hi = hexDigit(g[i]), lo = hexDigit(g[i + 1]);
      if (hi < 0 || lo < 0) return "";
      bytes.push_back(hi << 4 | lo);
    }
    if (bytes.size() > 6) return "";
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (bytes.size() != 6) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i > 0) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::string EncodeScanRun(const ScanRun& run) { return protocol::json::Encode(run); }
base::Result<ScanRun> DecodeScanRun(std::string_view json) { return protocol::json::Decode<ScanRun>(json); }
std::string EncodeRequest(const Request& req) { return protocol::json::Encode(req); }
base::Result<Request> DecodeRequest(std::string_view json) { return protocol::json::Decode<Request>(json); }
std::string EncodeDeployRun(const DeployRun& run) { return protocol::json::Encode(run); }
base::Result<DeployRun> DecodeDeployRun(std::string_view json) { return protocol::json::Decode<DeployRun>(json); }

base::Result<DeployRequest> DecodeDeployRequest(std::string_view json) {
  // A list of targets longer than allowed is kept at one more than the limit,
  // so that the check of the request can name the limit.
  return protocol::json::DecodeWith<DeployRequest>(json, protocol::json::Overflow::Truncate,
                                                   [](protocol::json::Reader& r, DeployRequest& d) {
                                                     jsonMembers(r, d);
                                                   });
}

}  // namespace netscan
