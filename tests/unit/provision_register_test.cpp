// Registration, enrollment and removal against the dev server over HTTPS on
// loopback, with the test's own certificate authority trusted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "devserver/devserver.h"
#include "net/http.h"
#include "net/websocket.h"
#include "provision/register.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs provision::Register, Enroll and Unregister against a dev server started by the test itself.
// The fixture trusts the test authority, starts an HTTPS server and adds one registration key; its
// tests take the address from Origin() and use reg() to see what the server recorded. The extra
// trust is not tied to the fixture object, so TearDown has to take it back. The plain HTTP test
// stands outside the fixture and starts a server of its own. Error messages are compared as text,
// so new wording in the client fails here.
const std::string kCerts = CERTS_DIR;

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
    devserver::Options o;
    o.certFile = kCerts + "/server.pem";
    o.keyFile = kCerts + "/server.key";
    auto s = devserver::Server::Start(o);
    ASSERT_TRUE(s) << s.error().message();
    server = std::move(*s);
    server->Registrations().AddKey("good-key");
  }
  void TearDown() override { (void)net::TrustExtraRoots(""); }

  // The reference points into the running server, so it must not be fetched or held once server
  // has been reset.
  devserver::Registry& reg() { return server->Registrations(); }

  // What the person at the computer does on the confirmation page.
  void confirm(const std::string& challenge) {
    net::HTTPRequest r;
    r.url = server->Origin() + "/host-enrollment/confirm";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{\"challenge\":\"" + challenge + "\"}";
    auto res = net::Do(base::Context::Background(), r, net::HTTPOptions{});
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->status, 200) << res->body;
  }

  std::unique_ptr<devserver::Server> server;
};

TEST_F(Registration, KeyRegistrationIssuesAKnownDevice) {
  // Register drops both trailing slashes, and the Server it returns is the bare origin.
  auto c = provision::Register(base::Context::Background(), server->Origin() + "//", "good-key", "pc-1");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Server, server->Origin());
  EXPECT_THAT(c->DeviceID, StartsWith("dev-"));
  EXPECT_TRUE(reg().Known(c->DeviceID, c->Token));
  EXPECT_EQ(reg().Hostnames(), std::vector<std::string>{"pc-1"});

  auto bad = provision::Register(base::Context::Background(), server->Origin(), "wrong-key", "pc-1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(registration failed: HTTP 403: {"error":"unknown registration key"})");
  EXPECT_EQ(reg().DeviceCount(), 1u);
}

TEST_F(Registration, EnrollmentConfirmedOnThePage) {
  std::string opened;
  // Declared outside the callback so that the thread can outlive it. Its destructor joins at the
  // end of the test, before TearDown and before the server goes away.
  std::jthread person;
  auto c = provision::Enroll(base::Context::Background(), server->Origin() + "/", "pc-2",
                             [&](const std::string& address) -> base::Status {
                               opened = address;
                               std::smatch m;
                               // 43 characters of unpadded base64url hold 32 bytes. The challenge
                               // stands in the fragment, which a browser does not send when it
                               // requests the page.
                               static const std::regex page("^https://127\\.0\\.0\\.1:[0-9]+/host-enrollment#enroll=([A-Za-z0-9_-]{43})$");
                               if (!std::regex_match(opened, m, page)) return base::Fail("unexpected address");
                               // Confirmed a moment later, while the agent polls.
                               person = std::jthread([this, ch = m[1].str()] {
                                 // The callback has to return before Enroll can poll, so the
                                 // confirmation needs its own thread, with a copy of the challenge
                                 // because m ends with the callback. The 500 ms leave room for a
                                 // first finish request before the confirmation; the count of at
                                 // least 2 below depends on it.
                                 std::this_thread::sleep_for(500ms);
                                 confirm(ch);
                               });
                               return {};
                             });
  ASSERT_TRUE(c) << c.error().message() << " (opened " << opened << ")";
  EXPECT_EQ(c->Server, server->Origin());
  EXPECT_TRUE(reg().Known(c->DeviceID, c->Token));
  EXPECT_GE(reg().Requests("/api/agent/enrollment/finish"), 2) << "polled before and after the confirmation";
  EXPECT_TRUE(reg().PendingChallenges().empty());
}

TEST_F(Registration, EnrollmentAnswersThatEndIt) {
  const std::string padded = std::string(43, 'A') + "=";
  // 42 characters give 252 bits and the last adds only 4, so its low two bits must be zero. E is
  // 000100 and fits; B, 000001, would not.
  const std::string good = std::string(42, 'A') + "E";  // 32 bytes, canonical
  // Each row overrides one of the two answers, start or finish, and leaves the other at 0. For a
  // failing status the message carries the JSON error text if there is one, otherwise a general
  // text. The 302 rows show that a redirect is reported as a failure.
  struct Case {
    const char* name;
    int startStatus;  // 0: the normal start
    std::string startBody;
    int finishStatus;  // 0: the normal finish
    std::string finishBody;
    std::string want;
  } cases[] = {
      {"start pending", 202, "{}", 0, "", "ungültige Antwort auf die Registrierungsanfrage"},
      {"padded secret", 200, R"({"secret":")" + padded + R"(","challenge":")" + good + "\"}", 0, "",
       "ungültige Antwort auf die Registrierungsanfrage"},
      {"short challenge", 200, R"({"Secret":")" + good + R"(","CHALLENGE":"AAAA"})", 0, "",
       "ungültige Antwort auf die Registrierungsanfrage"},
      {"start error text", 500, R"({"error":"Wartung"})", 0, "", "Host-Registrierung: Wartung (HTTP 500)"},
      {"start error without text", 500, "Internal Server Error", 0, "", "Host-Registrierung fehlgeschlagen (HTTP 500)"},
      {"start redirect", 302, "", 0, "", "Host-Registrierung fehlgeschlagen (HTTP 302)"},
      {"finish redirect", 0, "", 302, "", "Host-Registrierung fehlgeschlagen (HTTP 302)"},
      {"finish redirect with error text", 0, "", 302, R"({"error":"umgezogen"})", "Host-Registrierung: umgezogen (HTTP 302)"},
      {"finish without token", 0, "", 200, R"({"device_id":"d"})", "unvollständige Geräteanmeldedaten"},
      {"finish not JSON", 0, "", 200, "ok", "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both overrides are set on every pass because the rows share one server: a 0 brings back the
    // normal answer after an earlier row replaced it.
    reg().OverrideStart(c.startStatus, c.startBody);
    reg().OverrideFinish(c.finishStatus, c.finishBody);
    auto got = provision::Enroll(base::Context::Background(), server->Origin(), "pc",
                                 [](const std::string&) -> base::Status { return {}; });
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), StartsWith(c.want));
  }
}

TEST_F(Registration, EnrollmentLimits) {
  auto never = [](const std::string&) -> base::Status { return {}; };
  // Nobody confirms: the deadline (600 s in the installer) ends the polling.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 1500ms);
  auto got = provision::Enroll(ctx, server->Origin(), "pc", never);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Zeitlimit für die Bestätigung erreicht: context deadline exceeded");
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded));

  auto noBrowser = provision::Enroll(base::Context::Background(), server->Origin(), "pc",
                                     [](const std::string&) -> base::Status { return base::Fail("no shell"); });
  ASSERT_FALSE(noBrowser);
  EXPECT_EQ(noBrowser.error().message(), "Browser konnte nicht geöffnet werden: no shell");

  // Enroll refuses plain HTTP even on loopback, where Register accepts it. A bare ? is refused
  // too, although the query is empty.
  for (const std::string& bad : std::vector<std::string>{"http://127.0.0.1:1", server->Origin() + "/x", server->Origin() + "?", "https://u@h"}) {
    auto r = provision::Enroll(base::Context::Background(), bad, "pc", never);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "die Host-Registrierung benötigt eine HTTPS-Serveradresse ohne Pfad") << bad;
  }
}

TEST_F(Registration, UnregisterSendsTheTokenAsBearer) {
  auto c = provision::Register(base::Context::Background(), server->Origin(), "good-key", "pc-3");
  ASSERT_TRUE(c) << c.error().message();
  // The wrong token is answered with 401, which the client turns into ErrDeviceGone.
  // ErrUnreachable is for the case further down where no server answers; callers tell them apart
  // with base::Is.
  auto wrong = provision::Unregister(base::Context::Background(), server->Origin(), c->DeviceID, "not-the-token");
  ASSERT_FALSE(wrong);
  // A server that does not know the device (any more) has nothing to remove.
  EXPECT_EQ(wrong.error().message(), "Geräteabmeldung: der Server kennt das Gerät nicht (HTTP 401)");
  EXPECT_TRUE(base::Is(wrong.error(), provision::ErrDeviceGone));
  EXPECT_FALSE(base::Is(wrong.error(), provision::ErrUnreachable));
  auto st = provision::Unregister(base::Context::Background(), server->Origin() + "/", c->DeviceID, c->Token);
  ASSERT_TRUE(st) << st.error().message();
  // The registry lists the tokens in order of arrival, the refused one included. The outer
  // parentheses keep the macro from splitting the braces at the comma.
  EXPECT_EQ(reg().UnregisterTokens(), (std::vector<std::string>{"not-the-token", c->Token}));
  EXPECT_FALSE(reg().Known(c->DeviceID, c->Token));

  auto path = provision::Unregister(base::Context::Background(), server->Origin() + "/api", "d", "t");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "Geräteabmeldung benötigt eine HTTPS-Serveradresse ohne Pfad");
  // Copied first, because server is null after the reset and Origin() can no longer be called.
  std::string origin = server->Origin();
  server.reset();  // nobody listens there any more
  auto gone = provision::Unregister(base::Context::Background(), origin, "d", "t");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().message(), StartsWith("Geräteabmeldung: "));
  EXPECT_TRUE(base::Is(gone.error(), provision::ErrUnreachable));
  EXPECT_FALSE(base::Is(gone.error(), provision::ErrDeviceGone));
}

TEST(RegistrationTransport, PlainHTTPOnlyToThisComputer) {
  devserver::Options o;  // plain HTTP on 127.0.0.1
  auto s = devserver::Server::Start(o);
  ASSERT_TRUE(s) << s.error().message();
  (*s)->Registrations().AddKey("good-key");
  // The colon stays in, so an origin ending in :8080 gives ":8080", ready to append.
  std::string port = (*s)->Origin().substr((*s)->Origin().rfind(':'));
  struct Case {
    std::string server;
    bool sent;  // the key reached the server
  } cases[] = {
      {(*s)->Origin(), true},
      {"http://localhost" + port, true},
      // Elsewhere plain HTTP would carry the key and the token in clear text;
      // nothing is sent (this address would not answer anyway).
      {"http://192.0.2.1" + port, false},
      {"http://h.example" + port, false},
      {"ws://127.0.0.1" + port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // The rows share one server, so only the difference counts. For the ws row a zero shows that
    // nothing was sent; a request to another host would not show up here, so there the exact
    // message below tells a refusal from a failed connection.
    int before = (*s)->Registrations().Requests("/api/agent/register");
    auto got = provision::Register(base::Context::Background(), c.server, "good-key", "pc");
    EXPECT_EQ((*s)->Registrations().Requests("/api/agent/register") - before, c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "die Registrierung benötigt eine HTTPS-Serveradresse");
    }
  }
}

TEST_F(Registration, UntrustedServerIsRefused) {
  // Takes back the authority that SetUp trusted. The handshake then fails before any HTTP request,
  // so the key is not sent and no device appears.
  ASSERT_TRUE(net::TrustExtraRoots(""));
  auto c = provision::Register(base::Context::Background(), server->Origin(), "good-key", "pc");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().message(), HasSubstr("tls handshake"));
  EXPECT_EQ(reg().DeviceCount(), 0u);
}

}  // namespace
