// Reading and changing the host access rules.
#include <chrono>

#include "hostaccess/hostaccess.h"
#include "hostaccess/wire.h"
#include "net/http.h"
#include "provision/provision.h"

namespace hostaccess {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxRules = 1048576;
constexpr size_t kMaxError = 4096;

// A device id as one path segment: everything but the unreserved characters as %XX.
std::string escapeSegment(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> hostPortalOrigin(const std::string& server) { return provision::HTTPSOrigin(server); }

net::HTTPOptions hostPortalClient() {
  net::HTTPOptions o;
  o.timeout = 15s;
  o.followRedirects = false;
  return o;
}

base::Status requestHostAccess(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                               const std::string& token, int want, const std::string& method,
                               const std::string& body,
                               const std::function<base::Status(std::string_view)>& answer) {
  auto origin = hostPortalOrigin(server);
  if (!origin) return base::Fail("Host-Freigaben benötigen eine HTTPS-Serveradresse ohne Pfad");
  net::HTTPRequest req;
  req.method = method;
  req.url = *origin + "/api/agent/access/" + escapeSegment(deviceID);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body;
  }
  net::HTTPOptions opts = hostPortalClient();
  opts.maxBody = kMaxRules;
  auto res = net::Do(ctx, req, opts);
  if (!res) return base::Fail(base::WrapText("Host-Freigaben: " + res.error().message(), res.error()));
  const std::string status = std::to_string(res->status);
  if (res->status == want) {
    if (!answer) return {};
    if (auto st = answer(res->body); !st)
      return base::Fail(base::WrapText("ungültige Antwort zu den Host-Freigaben: " + st.error().message(), st.error()));
    return {};
  }
  if (res->status == 404 || res->status == 405)
    return base::Fail("Host-Freigaben sind auf diesem Server nicht verfügbar. Bitte den Server aktualisieren");
  auto e = decodeErrorAnswer(std::string_view(res->body).substr(0, kMaxError));
  if (!e || e->empty()) return base::Fail("Anfrage zu Host-Freigaben fehlgeschlagen (HTTP " + status + ")");
  return base::Fail(*e + " (HTTP " + status + ")");
}

base::Result<HostAccess> GetHostAccess(const base::Context& ctx, const std::string& server,
                                       const std::string& deviceID, const std::string& token) {
  HostAccess rules;
  bool incomplete = false;
  auto st = requestHostAccess(ctx, server, deviceID, token, 200, "GET", "", [&](std::string_view body) -> base::Status {
    auto a = DecodeHostAccess(body);
    if (!a && base::Is(a.error(), ErrIncomplete)) {
      incomplete = true;
      return {};
    }
    if (!a) return base::Fail(a.error());
    rules = std::move(*a);
    return {};
  });
  if (!st) return base::Fail(st.error());
  if (incomplete) return base::Fail("unvollständige Antwort zu den Host-Freigaben");
  return rules;
}

base::Status ChangeHostAccess(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                              const std::string& token, const HostAccessChange& change) {
  return requestHostAccess(ctx, server, deviceID, token, 204, "PATCH", EncodeHostAccessChange(change), nullptr);
}

}  // namespace hostaccess
