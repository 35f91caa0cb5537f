#include "provision/register.h"

#include <sodium.h>

#include <thread>

#include "base/text.h"
#include "net/http.h"
#include "protocol/json.h"
#include "provision/answers.h"
#include "provision/provision.h"

namespace provision {

const base::Error ErrDeviceGone = base::Sentinel("the server does not know the device");
const base::Error ErrUnreachable = base::Sentinel("the server cannot be reached");

namespace {

using namespace std::chrono_literals;

struct Credentials {
  std::string DeviceID, Token;
};
template <class V>
void jsonMembers(V& v, Credentials& c) {
  v.Member("device_id", c.DeviceID);
  v.Member("token", c.Token);
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

net::HTTPRequest post(const std::string& url, std::string body) {
  net::HTTPRequest r;
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string TextObject(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); i++) {
    if (i > 0) out += ',';
    out += protocol::json::Encode(members[i].first) + ":" + protocol::json::Encode(members[i].second);
  }
  return out + "}";
}

bool Is32ByteSecret(const std::string& b64url) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  unsigned char out[35];
  size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, sizeof out, b64url.data(), b64url.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return false;
  return end == b64url.data() + b64url.size() && n == 32;
}

base::Result<config::Config> Register(const base::Context& ctx, const std::string& server, const std::string& key,
                                      const std::string& hostname) {
  // The key and then the device token would travel in clear text.
  if (!PrivateTransport(server)) return base::Fail("die Registrierung benötigt eine HTTPS-Serveradresse");
  std::string origin = trimSlashes(server);
  net::HTTPOptions opts;
  opts.timeout = 30s;
  opts.followRedirects = true;
  opts.maxBody = 4096;
  auto res = net::Do(ctx, post(origin + "/api/agent/register", TextObject({{"hostname", hostname}, {"key", key}})), opts);
  if (!res) return base::Fail(res.error());
  if (res->status == 200) {
    auto c = protocol::json::Decode<Credentials>(res->body);
    if (!c) return base::Fail(c.error());
    if (c->DeviceID.empty() || c->Token.empty()) return base::Fail("registration: incomplete response");
    return config::Config{origin, c->DeviceID, c->Token};
  }
  std::string text(base::TrimSpace(std::string_view(res->body).substr(0, 512)));
  return base::Fail("registration failed: HTTP " + std::to_string(res->status) + ": " + text);
}

base::Result<bool> enrollmentPost(const base::Context& ctx, const net::HTTPOptions& client, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& members,
                                  const std::function<base::Status(std::string_view body)>& decode) {
  net::HTTPOptions opts = client;
  opts.maxBody = 4096;
  auto res = net::Do(ctx, post(url, TextObject(members)), opts);
  if (!res) return base::Fail(res.error());
  if (res->status == 200) {
    if (auto st = decode(res->body); !st) return base::Fail(st.error());
    return false;
  }
  if (res->status == 202) return true;
  std::string status = std::to_string(res->status);
  auto e = protocol::json::Decode<ErrorAnswer>(res->body);
  if (!e || e->Error.empty()) return base::Fail("Host-Registrierung fehlgeschlagen (HTTP " + status + ")");
  return base::Fail("Host-Registrierung: " + e->Error + " (HTTP " + status + ")");
}

base::Result<config::Config> Enroll(const base::Context& ctx, const std::string& server, const std::string& hostname,
                                    const PageOpener& openPage) {
  auto base = HTTPSOrigin(server);
  if (!base) return base::Fail("die Host-Registrierung benötigt eine HTTPS-Serveradresse ohne Pfad");
  net::HTTPOptions client;
  client.timeout = 15s;
  client.followRedirects = false;

  StartAnswer start;
  auto pending = enrollmentPost(ctx, client, *base + "/api/agent/enrollment/start", {{"hostname", hostname}},
                                [&](std::string_view body) -> base::Status {
                                  auto a = protocol::json::Decode<StartAnswer>(body);
                                  if (!a) return base::Fail(a.error());
                                  start = *a;
                                  return {};
                                });
  if (!pending) return base::Fail(pending.error());
  // A 202 here reads nothing, so the checks below refuse it.
  if (!Is32ByteSecret(start.Secret) || !Is32ByteSecret(start.Challenge))
    return base::Fail("ungültige Antwort auf die Registrierungsanfrage");
  if (auto st = openPage(*base + "/host-enrollment#enroll=" + start.Challenge); !st)
    return base::Fail(base::WrapText("Browser konnte nicht geöffnet werden: " + st.error().message(), st.error()));

  for (;;) {
    Credentials creds;
    auto p = enrollmentPost(ctx, client, *base + "/api/agent/enrollment/finish", {{"secret", start.Secret}},
                            [&](std::string_view body) -> base::Status {
                              auto c = protocol::json::Decode<Credentials>(body);
                              if (!c) return base::Fail(c.error());
                              creds = *c;
                              return {};
                            });
    if (!p) return base::Fail(p.error());
    if (!*p) {
      if (creds.DeviceID.empty() || creds.Token.empty()) return base::Fail("unvollständige Geräteanmeldedaten");
      return config::Config{*base, creds.DeviceID, creds.Token};
    }
    if (ctx.WaitFor(3s)) {
      base::Error cause = ctx.Err();
      return base::Fail(base::WrapText("Zeitlimit für die Bestätigung erreicht: " + cause.message(), cause));
    }
  }
}

base::Status Unregister(const base::Context& ctx, const std::string& server, const std::string& deviceID,
                        const std::string& token) {
  if (!HTTPSOrigin(server)) return base::Fail("Geräteabmeldung benötigt eine HTTPS-Serveradresse ohne Pfad");
  net::HTTPOptions opts;
  opts.timeout = 30s;
  opts.followRedirects = false;
  auto req = post(trimSlashes(server) + "/api/agent/unregister", TextObject({{"device_id", deviceID}}));
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = net::Do(ctx, req, opts);
  if (!res) {
    base::Error cause = base::WrapText(res.error().message(), ErrUnreachable);
    return base::Fail(base::WrapText("Geräteabmeldung: " + res.error().message(), cause));
  }
  if (res->status == 204) return {};
  if (res->status == 401 || res->status == 404 || res->status == 410)
    return base::Fail(base::WrapText("Geräteabmeldung: der Server kennt das Gerät nicht (HTTP " +
                                          std::to_string(res->status) + ")",
                                      ErrDeviceGone));
  return base::Fail("Geräteabmeldung fehlgeschlagen (HTTP " + std::to_string(res->status) +
                    "). Bitte Verbindung prüfen und Deinstallation erneut starten");
}

}  // namespace provision
