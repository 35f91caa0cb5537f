// Linking another tenant: a start request, the confirmation page in the
// browser, and polling until the other tenant has confirmed.
#include <chrono>

#include "hostaccess/hostaccess.h"
#include "hostaccess/wire.h"
#include "net/http.h"
#include "provision/answers.h"
#include "provision/register.h"
#include "protocol/json.h"

namespace hostaccess {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxAnswer = 4096;

using provision::ErrorAnswer;
using provision::StartAnswer;

struct FinishAnswer {
  std::string Tenant;
};
template <class V>
void jsonMembers(V& v, FinishAnswer& a) {
  v.Member("tenant", a.Tenant);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

template <class T>
std::function<base::Status(std::string_view)> into(T& rec) {
  return [&rec](std::string_view body) -> base::Status {
    auto a = protocol::json::Decode<T>(body);
    if (!a) return base::Fail(a.error());
    rec = std::move(*a);
    return {};
  };
}

}  // namespace

base::Result<std::string> decodeErrorAnswer(std::string_view body) {
  auto e = protocol::json::Decode<ErrorAnswer>(body);
  if (!e) return base::Fail(e.error());
  return e->Error;
}

base::Result<bool> linkPost(const base::Context& ctx, const net::HTTPOptions& client, const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& members,
                            const std::function<base::Status(std::string_view)>& answer, const std::string& token) {
  net::HTTPRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  req.body = provision::TextObject(members);
  net::HTTPOptions opts = client;
  opts.maxBody = kMaxAnswer;
  auto res = net::Do(ctx, req, opts);
  if (!res) return base::Fail(base::WrapText("Mandantenverbindung: " + res.error().message(), res.error()));
  if (res->status == 200) {
    if (auto st = answer(res->body); !st) return base::Fail(st.error());
    return false;
  }
  if (res->status == 202) return true;
  if (res->status == 410) return base::Fail("Anfrage abgelaufen – bitte erneut starten");
  const std::string status = std::to_string(res->status);
  auto e = decodeErrorAnswer(res->body);
  if (!e || blank(*e)) return base::Fail("Mandantenverbindung fehlgeschlagen (HTTP " + status + ")");
  return base::Fail(*e + " (HTTP " + status + ")");
}

base::Result<std::string> linkTenantEvery(const base::Context& ctx, std::chrono::milliseconds interval,
                                          const std::string& server, const std::string& deviceID,
                                          const std::string& token, const PageOpener& openPage,
                                          const Progress& progress) {
  auto origin = hostPortalOrigin(server);
  if (!origin) return base::Fail("die Mandantenverbindung benötigt eine HTTPS-Serveradresse ohne Pfad");
  const net::HTTPOptions client = hostPortalClient();
  progress("Anfrage wird erstellt …");
  StartAnswer start;
  auto started = linkPost(ctx, client, *origin + "/api/agent/link/start", {{"device_id", deviceID}}, into(start), token);
  if (!started) return base::Fail(started.error());
  // A 202 here reads nothing, so the checks below refuse it.
  if (!provision::Is32ByteSecret(start.Secret) || !provision::Is32ByteSecret(start.Challenge))
    return base::Fail("ungültige Antwort auf die Verbindungsanfrage");
  if (auto st = openPage(*origin + "/host-enrollment#enroll=" + start.Challenge); !st)
    return base::Fail(base::WrapText("Browser konnte nicht geöffnet werden: " + st.error().message(), st.error()));
  progress("Bitte im Browser beim anderen Mandanten anmelden und bestätigen …");

  for (;;) {
    if (ctx.WaitFor(interval)) return base::Fail(base::WrapText("Zeitlimit für die Bestätigung erreicht", ctx.Err()));
    FinishAnswer finish;
    auto pending = linkPost(ctx, client, *origin + "/api/agent/link/finish",
                            {{"device_id", deviceID}, {"secret", start.Secret}}, into(finish), token);
    if (!pending) return base::Fail(pending.error());
    if (*pending) continue;
    if (finish.Tenant.empty()) return base::Fail("unvollständige Antwort des Servers");
    return finish.Tenant;
  }
}

base::Result<std::string> LinkTenant(const base::Context& ctx, const std::string& server,
                                     const std::string& deviceID, const std::string& token,
                                     const PageOpener& openPage, const Progress& progress) {
  return linkTenantEvery(ctx, 3s, server, deviceID, token, openPage, progress);
}

}  // namespace hostaccess
