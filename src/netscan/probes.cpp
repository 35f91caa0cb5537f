#include "netscan/probes.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/guard.h"
#include "net/url.h"
#include "netscan/records.h"
#include "netscan/parallel.h"
#include "netscan/smb.h"
#include "netscan/sock.h"

namespace netscan {

using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxBody = 32768;
// Headers and chunk framing beyond the body that one answer may bring.
constexpr size_t kMaxHead = 16384;

std::string hostPort(const std::string& ip, uint16_t port) {
  std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(port);
}

// One GET without keep-alive; the answer read until the server closes, or
// the limits are reached.
std::optional<HTTPAnswer> httpGet(const base::Context& ctx, bool tls, const std::string& ip, uint16_t port,
                                  const std::string& target, base::TimePoint deadline, X509** cert,
                                  std::unique_ptr<TCPConn>* keep) {
  auto conn = TCPConn::Dial(ctx, ip, port, deadline);
  if (!conn) return std::nullopt;
  if (tls && !conn->StartTLS()) return std::nullopt;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + hostPort(ip, port) +
                    "\r\nUser-Agent: Ambervolta\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (!conn->Write(req)) return std::nullopt;
  std::string raw = conn->ReadUpTo(kMaxHead + kMaxBody);
  auto answer = parseHTTPResponse(raw, kMaxBody);
  if (cert) *cert = conn->PeerCertificate();
  if (keep) *keep = std::move(conn);  // the certificate lives as long as its connection
  return answer;
}

}  // namespace

std::pair<std::string, std::string> certNames(X509* cert) {
  if (!cert) return {};
  std::string name, org;
  X509_NAME* subject = X509_get_subject_name(cert);
  auto entryText = [](X509_NAME_ENTRY* e) -> std::string {
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(e);
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return "";
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
  };
  std::vector<std::string> candidates;
  if (subject) {
    int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (i >= 0) candidates.push_back(entryText(X509_NAME_get_entry(subject, i)));
    int o = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
    if (o >= 0) org = clean(entryText(X509_NAME_get_entry(subject, o)), 60);
  }
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans) && i < 64; i++) {
      GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
      if (g->type != GEN_DNS) continue;
      ASN1_IA5STRING* s = g->d.dNSName;
      candidates.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              static_cast<size_t>(ASN1_STRING_length(s)));
    }
    GENERAL_NAMES_free(sans);
  }
  for (const auto& c : candidates) {
    if (hostLike(c)) {
      name = c;
      break;
    }
  }
  return {name, org};
}

webInfo webProbe(const base::Context& ctx, const std::string& scheme, const std::string& ip, uint16_t port) {
  X509* cert = nullptr;
  std::unique_ptr<TCPConn> conn;
  bool tls = scheme == "https";
  auto answer = httpGet(ctx, tls, ip, port, "/", deadlineWithin(ctx, 3s), tls ? &cert : nullptr, &conn);
  webInfo w;
  if (!answer) return w;
  w.title = clean(htmlTitle(answer->body), 80);
  w.server = clean(answer->header("Server"), 60);
  w.realm = realmOf(answer->header("Www-Authenticate"));
  if (tls) std::tie(w.certName, w.certOrg) = certNames(cert);
  return w;
}

std::string sshBanner(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto conn = TCPConn::Dial(ctx, ip, port, deadlineWithin(ctx, 1500ms));
  if (!conn) return "";
  auto got = conn->ReadSome(255);
  return got ? sshSoftware(*got) : "";
}

std::string rdpCertName(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto conn = TCPConn::Dial(ctx, ip, port, deadlineWithin(ctx, 2500ms));
  if (!conn || !conn->Write(rdpRequest())) return "";
  auto reply = conn->ReadSome(64);
  if (!reply || !rdpNegotiated(*reply) || !conn->StartTLS()) return "";
  return certNames(conn->PeerCertificate()).first;
}

SNMPAnswer snmpIdentify(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto conn = UDPConn::Open(ctx, ip, port);
  if (!conn || !conn->Send(snmpRequest())) return {};
  auto reply = conn->Receive(1500, deadlineWithin(ctx, 1200ms));
  return reply ? parseSNMPResponse(*reply) : SNMPAnswer{};
}

upnpInfo ssdpIdentify(const base::Context& ctx, const std::string& ip, uint16_t port) {
  upnpInfo info;
  base::TimePoint deadline = deadlineWithin(ctx, 1500ms);
  auto conn = UDPConn::Open(ctx, ip, port);
  if (!conn || !conn->Send(ssdpRequest())) return info;
  auto reply = conn->Receive(2048, deadline);
  if (!reply) return info;
  SSDPAnswer a = parseSSDP(*reply);
  info.Server = a.server;
  if (!net::SafeURLText(a.location)) return info;
  auto u = net::ParseURL(a.location);
  if (!u || u->scheme != "http" || u->host != ip) return info;
  // The description fetch may take until a second after the discovery's
  // deadline. Redirects are followed only on the same device, so that a
  // description never sends the agent elsewhere.
  base::TimePoint fetchBy = deadline + 1s;
  if (auto d = ctx.Deadline(); d && *d < fetchBy) fetchBy = *d;
  std::string target = u->target;
  uint16_t p = u->port;
  for (int hop = 0; hop < 4; hop++) {
    auto answer = httpGet(ctx, false, ip, p, target, fetchBy, nullptr, nullptr);
    if (!answer) return info;
    if (answer->status >= 300 && answer->status < 400) {
      std::string loc = answer->header("Location");
      if (!net::SafeURLText(loc)) return info;
      auto next = net::ParseURL(loc);
      if (!next || next->scheme != "http" || next->host != ip) return info;
      target = next->target;
      p = next->port;
      continue;
    }
    parseUPnPDescription(answer->body, info);
    return info;
  }
  return info;
}

std::string netbiosName(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto conn = UDPConn::Open(ctx, ip, port);
  if (!conn) return "";
  for (int attempt = 0; attempt < 2 && !ctx.Done(); attempt++) {
    if (!conn->Send(nbstatRequest())) return "";
    auto reply = conn->Receive(1500, deadlineWithin(ctx, 700ms));
    if (reply) return parseNBStat(*reply);
  }
  return "";
}

std::string mdnsName(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto addr = ParseIPv4(ip);
  if (!addr) return "";
  auto conn = UDPConn::Open(ctx, ip, port);
  if (!conn || !conn->Send(mdnsQuery(*addr))) return "";
  auto reply = conn->Receive(1500, deadlineWithin(ctx, 1200ms));
  return reply ? parsePTRAnswer(*reply) : "";
}

int identifySockets(const std::vector<int>& ports) {
  int n = 3;  // SNMP; SSDP and its description fetch
  for (int p : {445, 22, 3389, 80, 443, 8080})
    if (std::find(ports.begin(), ports.end(), p) != ports.end()) n++;
  return n;
}

identity deviceIdentify(const base::Context& parent, const std::string& ip, const std::vector<int>& ports) {
  auto [ctx, cancel] = base::WithTimeout(parent, 5s);
  auto open = [&](int p) { return std::find(ports.begin(), ports.end(), p) != ports.end(); };
  std::mutex mu;
  probeResults r;
  webInfo web[3];
  bool webUsed[3] = {false, false, false};
  std::vector<std::function<void()>> jobs;
  jobs.push_back([&] {
    auto a = snmpIdentify(ctx, ip);
    std::lock_guard lock(mu);
    r.snmp = a;
  });
  jobs.push_back([&] {
    auto a = ssdpIdentify(ctx, ip);
    std::lock_guard lock(mu);
    r.upnp = a;
  });
  if (open(445)) jobs.push_back([&] {
      auto a = smbIdentify(ctx, ip);
      std::lock_guard lock(mu);
      r.smb = a;
    });
  if (open(22)) jobs.push_back([&] {
      auto a = sshBanner(ctx, ip);
      std::lock_guard lock(mu);
      r.ssh = a;
    });
  if (open(3389)) jobs.push_back([&] {
      auto a = rdpCertName(ctx, ip);
      std::lock_guard lock(mu);
      r.rdpName = a;
    });
  const std::pair<const char*, uint16_t> kWeb[3] = {{"http", 80}, {"https", 443}, {"http", 8080}};
  for (int i = 0; i < 3; i++) {
    if (!open(kWeb[i].second)) continue;
    webUsed[i] = true;
    jobs.push_back([&, i] {
      auto a = webProbe(ctx, kWeb[i].first, ip, kWeb[i].second);
      std::lock_guard lock(mu);
      web[i] = a;
    });
  }
  runAll(jobs);
  cancel();
  for (int i = 0; i < 3; i++)
    if (webUsed[i]) r.web.push_back(web[i]);
  return mergeIdentity(r);
}

}  // namespace netscan
