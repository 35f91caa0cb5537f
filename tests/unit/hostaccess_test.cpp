// Host access rules and tenant linking against the dev server over HTTPS on
// loopback, with the test's own certificate authority trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "devserver/devserver.h"
#include "hostaccess/hostaccess.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using hostaccess::HostAccess;
using hostaccess::HostAccessChange;

const std::string kCerts = CERTS_DIR;
const std::string kDevice = "dev 7/ä";  // escaped as one path segment
const std::string kToken = "device-token";

class HostPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
    devserver::Options o;
    o.certFile = kCerts + "/server.pem";
    o.keyFile = kCerts + "/server.key";
    o.devices = {{kDevice, kToken}};
    auto s = devserver::Server::Start(o);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    rules().SetAccess(kDevice, {{"Alpha AG", "Beta GmbH"}, false});
  }
  void TearDown() override { (void)net::TrustExtraRoots(""); }

  devserver::HostAccessServer& rules() { return server->HostAccessRules(); }
  base::Result<HostAccess> get(const std::string& token = kToken) {
    return hostaccess::GetHostAccess(base::Context::Background(), server->Origin() + "/", kDevice, token);
  }
  base::Status change(const HostAccessChange& c) {
    return hostaccess::ChangeHostAccess(base::Context::Background(), server->Origin(), kDevice, kToken, c);
  }

  // What the person on the other tenant's page does.
  void confirm(const std::string& challenge) {
    net::HTTPRequest r;
    r.url = server->Origin() + "/host-enrollment/confirm";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{\"challenge\":\"" + challenge + "\"}";
    auto res = net::Do(base::Context::Background(), r, net::HTTPOptions{});
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->status, 200) << res->body;
  }

  base::Result<std::string> link(const base::Context& ctx, const hostaccess::PageOpener& open,
                                 std::vector<std::string>* progress = nullptr) {
    return hostaccess::linkTenantEvery(ctx, 20ms, server->Origin(), kDevice, kToken, open,
                                       [progress](const std::string& t) {
                                         if (progress) progress->push_back(t);
                                       });
  }

  std::unique_ptr<devserver::Server> server;
};

TEST_F(HostPortal, ReadsAndChangesTheRules) {
  auto a = get();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (HostAccess{{"Alpha AG", "Beta GmbH"}, false}));

  ASSERT_TRUE(change({std::nullopt, "Alpha AG"}));
  ASSERT_TRUE(change({true, ""}));
  EXPECT_THAT(rules().Changes(), ElementsAre(R"({"remove_tenant":"Alpha AG"})", R"({"direct":true})"));
  a = get();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (HostAccess{{"Beta GmbH"}, true}));
}

TEST_F(HostPortal, AnswersBecomeTheTextsThePersonReads) {
  struct Case {
    const char* name;
    int status;  // 0: the server's own answer
    const char* body;
    const char* want;
  } cases[] = {
      {"not there", 404, "", "Host-Freigaben sind auf diesem Server nicht verfügbar. Bitte den Server aktualisieren"},
      {"method", 405, "", "Host-Freigaben sind auf diesem Server nicht verfügbar. Bitte den Server aktualisieren"},
      {"error text", 500, R"({"error":"Wartung"})", "Wartung (HTTP 500)"},
      {"blank error", 503, R"({"error":"  "})", "   (HTTP 503)"},
      {"empty error", 500, R"({"error":""})", "Anfrage zu Host-Freigaben fehlgeschlagen (HTTP 500)"},
      {"no json", 502, "<html>", "Anfrage zu Host-Freigaben fehlgeschlagen (HTTP 502)"},
      {"tenants null", 200, R"({"tenants":null,"direct":false})", "unvollständige Antwort zu den Host-Freigaben"},
      {"no direct", 200, R"({"tenants":[]})", "unvollständige Antwort zu den Host-Freigaben"},
      {"bad json", 200, R"({"tenants":[1],"direct":false})", "ungültige Antwort zu den Host-Freigaben: json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rules().Override("/api/agent/access/", c.status, c.body);
    auto a = get();
    ASSERT_FALSE(a);
    EXPECT_THAT(a.error().message(), StartsWith(c.want));
    if (std::string(c.name) != "bad json") {
      EXPECT_EQ(a.error().message(), c.want);
    }
  }
  rules().Override("/api/agent/access/", 0, "");
  auto refused = get("wrong-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Gerät nicht angemeldet (HTTP 401)");
  // A change wants 204; a 200 is a failure with the server's text.
  rules().Override("/api/agent/access/", 200, R"({"error":"falsch"})");
  auto st = change({false, ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "falsch (HTTP 200)");
}

TEST_F(HostPortal, OnlyAnHttpsOriginWithoutPath) {
  for (std::string server : {std::string("http://127.0.0.1:1"), this->server->Origin() + "/api"}) {
    SCOPED_TRACE(server);
    auto a = hostaccess::GetHostAccess(base::Context::Background(), server, kDevice, kToken);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "Host-Freigaben benötigen eine HTTPS-Serveradresse ohne Pfad");
    auto t = hostaccess::LinkTenant(base::Context::Background(), server, kDevice, kToken, nullptr, nullptr);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "die Mandantenverbindung benötigt eine HTTPS-Serveradresse ohne Pfad");
  }
  EXPECT_TRUE(rules().Changes().empty());
}

TEST_F(HostPortal, TransportFailureNamesTheRules) {
  auto a = hostaccess::GetHostAccess(base::Context::Background(), "https://127.0.0.1:1", kDevice, kToken);
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error().message(), StartsWith("Host-Freigaben: "));
}

TEST_F(HostPortal, LinkConfirmedInTheBrowserAddsTheTenant) {
  rules().SetLinkTenant("Gamma KG");
  std::vector<std::string> progress;
  std::jthread person;
  auto tenant = link(base::Context::Background(),
                     [&](const std::string& address) -> base::Status {
                       static const std::regex page(
                           "^https://127\\.0\\.0\\.1:[0-9]+/host-enrollment#enroll=([A-Za-z0-9_-]{43})$");
                       std::smatch m;
                       if (!std::regex_match(address, m, page)) return base::Fail("unexpected address " + address);
                       person = std::jthread([this, ch = m[1].str()] {
                         std::this_thread::sleep_for(100ms);  // a few polls answered 202 first
                         confirm(ch);
                       });
                       return {};
                     },
                     &progress);
  ASSERT_TRUE(tenant) << tenant.error().message();
  EXPECT_EQ(*tenant, "Gamma KG");
  EXPECT_THAT(progress, ElementsAre("Anfrage wird erstellt …",
                                    "Bitte im Browser beim anderen Mandanten anmelden und bestätigen …"));
  auto a = get();
  ASSERT_TRUE(a);
  EXPECT_THAT(a->Tenants, ElementsAre("Alpha AG", "Beta GmbH", "Gamma KG"));
}

TEST_F(HostPortal, LinkFailures) {
  auto open = [](const std::string&) -> base::Status { return {}; };
  struct Case {
    const char* name;
    const char* prefix;  // overridden answers
    int status;
    const char* body;
    const char* want;
  } cases[] = {
      {"start error", "/api/agent/link/start", 500, R"({"error":"Wartung"})", "Wartung (HTTP 500)"},
      {"blank error", "/api/agent/link/start", 500, R"({"error":"  "})", "Mandantenverbindung fehlgeschlagen (HTTP 500)"},
      {"no json", "/api/agent/link/start", 403, "nein", "Mandantenverbindung fehlgeschlagen (HTTP 403)"},
      {"short secret", "/api/agent/link/start", 200, R"({"secret":"abc","challenge":"abc"})",
       "ungültige Antwort auf die Verbindungsanfrage"},
      {"start pending", "/api/agent/link/start", 202, "{}", "ungültige Antwort auf die Verbindungsanfrage"},
      {"expired", "/api/agent/link/finish", 410, "{}", "Anfrage abgelaufen – bitte erneut starten"},
      {"no tenant", "/api/agent/link/finish", 200, R"({"tenant":""})", "unvollständige Antwort des Servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rules().Override(c.prefix, c.status, c.body);
    auto t = link(base::Context::Background(), open);
    rules().Override(c.prefix, 0, "");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.want);
  }

  // The server's own 410 for a link that has expired meanwhile.
  auto t = link(base::Context::Background(), [&](const std::string&) -> base::Status {
    rules().ExpireLinks();
    return {};
  });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "Anfrage abgelaufen – bitte erneut starten");

  auto failingOpen = [](const std::string&) -> base::Status { return base::Fail("kein Browser"); };
  t = link(base::Context::Background(), failingOpen);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "Browser konnte nicht geöffnet werden: kein Browser");

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 300ms);
  // Nobody confirms; the end comes while the link waits for its next poll.
  t = hostaccess::linkTenantEvery(ctx, 10s, server->Origin(), kDevice, kToken, open, [](const std::string&) {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "Zeitlimit für die Bestätigung erreicht");
  EXPECT_FALSE(rules().PendingLinks().empty());
}

}  // namespace
