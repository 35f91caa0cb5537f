// The dev server's session relay, driven from both ends with the agent's own
// WebSocket client: a fake agent (control connection and session WebSocket)
// and a fake viewer.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "devserver/devserver.h"
#include "net/websocket.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// A limit for one blocking call, so that a fault fails the test instead of hanging it.
base::Context deadline() { return base::WithTimeout(base::Context::Background(), 5s).first; }

std::string wsOrigin(const devserver::Server& s) { return "ws://" + s.Origin().substr(7); }

json::object readObject(net::WebSocket& ws) {
  auto m = ws.Read(deadline());
  if (!m) {
    ADD_FAILURE() << "read: " << m.error().message();
    return {};
  }
  EXPECT_FALSE(m->binary);
  json::value v = json::parse(m->data);
  return v.is_object() ? v.get_object() : json::object{};
}

std::string text(const json::object& o, const char* name) {
  auto* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->get_string()) : "";
}

// Reads until the connection ends and returns the close status.
int closeCode(net::WebSocket& ws) {
  while (ws.Read(deadline())) {
  }
  return ws.CloseCode();
}

// An agent on the control endpoint that holds a session number.
struct FakeAgent {
  net::WebSocketPtr control;
  std::string code;

  explicit FakeAgent(const devserver::Server& s) {
    auto ws = net::Dial(deadline(), wsOrigin(s) + "/ws/agent", {});
    if (!ws) {
      ADD_FAILURE() << ws.error().message();
      return;
    }
    control = *ws;
    control->WriteText(deadline(), R"({"type":"hello","mode":"quicksupport","version":"1.0.36"})");
    code = text(readObject(*control), "code");
  }

  // Waits for the "session" request and answers it.
  json::object takeRequest(bool accept, const std::string& message = "") {
    json::object req = readObject(*control);
    EXPECT_EQ(text(req, "type"), "session");
    json::object reply{{"type", "session_reply"}, {"sid", text(req, "sid")}};
    if (accept) reply["accept"] = true;
    if (!message.empty()) reply["message"] = message;
    control->WriteText(deadline(), json::serialize(reply));
    return req;
  }
};

base::Result<net::WebSocketPtr> dialSession(const devserver::Server& s, const std::string& sid,
                                            const std::string& authorization, int* status = nullptr) {
  net::DialOptions o;
  if (!authorization.empty()) o.headers.emplace_back("Authorization", authorization);
  net::DialResponse resp;
  auto ws = net::Dial(deadline(), wsOrigin(s) + "/ws/agent/session?sid=" + sid, o, &resp);
  if (status) *status = resp.status;
  return ws;
}

net::WebSocketPtr dialViewer(const devserver::Server& s, const std::string& query) {
  auto ws = net::Dial(deadline(), wsOrigin(s) + "/ws/viewer?" + query, {});
  if (!ws) ADD_FAILURE() << ws.error().message();
  return ws ? *ws : nullptr;
}

// A viewer joined, accepted and connected; the agent's session WebSocket open.
struct Linked {
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<FakeAgent> agent;
  net::WebSocketPtr viewer, session;
};

Linked link() {
  Linked l;
  l.server = std::move(*devserver::Server::Start({}));
  l.agent = std::make_unique<FakeAgent>(*l.server);
  l.viewer = dialViewer(*l.server, "code=" + l.agent->code + "&technician=T");
  json::object req = l.agent->takeRequest(true);
  auto s = dialSession(*l.server, text(req, "sid"), "Bearer " + text(req, "key"));
  if (!s) ADD_FAILURE() << s.error().message();
  if (s) l.session = *s;
  for (const char* want : {"joined", "session_reply", "connected"}) EXPECT_EQ(text(readObject(*l.viewer), "relay"), want);
  return l;
}

TEST(Relay, RequestCarriesTheViewersWishAndTheServersSettings) {
  devserver::Options opts;
  opts.ice = {{{"turn:10.0.0.1:3478?transport=udp"}, "av", "secret"}, {{"stun:10.0.0.1:3478"}, "", ""}};
  opts.maxFile = 123456789;
  auto server = std::move(*devserver::Server::Start(opts));
  FakeAgent agent(*server);

  struct Case {
    std::string query;
    std::string technician;
    bool consent;
  } cases[] = {
      {"technician=Anna+B%C3%A4r&consent=1", "Anna Bär", true},
      {"technician=Bob%26Co&consent=0", "Bob&Co", false},
      {"technician=Eve", "Eve", true},  // consent unless the viewer waives it
  };
  std::vector<std::string> sids;
  for (const auto& c : cases) {
    auto viewer = dialViewer(*server, "code=" + agent.code + "&" + c.query);
    json::object req = agent.takeRequest(false);
    EXPECT_EQ(text(req, "technician"), c.technician) << c.query;
    EXPECT_EQ(req.contains("consent") && req.at("consent") == true, c.consent) << c.query;
    EXPECT_EQ(req.at("max_file"), 123456789);
    json::array wantIce{json::object{{"urls", json::array{"turn:10.0.0.1:3478?transport=udp"}}, {"username", "av"}, {"credential", "secret"}},
                        json::object{{"urls", json::array{"stun:10.0.0.1:3478"}}}};
    EXPECT_EQ(req.at("ice"), wantIce);
    EXPECT_GE(text(req, "key").size(), 32u);
    sids.push_back(text(req, "sid"));

    // The viewer learns the session id and the ICE servers for its own side.
    json::object joined = readObject(*viewer);
    EXPECT_EQ(text(joined, "relay"), "joined");
    EXPECT_EQ(text(joined, "sid"), sids.back());
    EXPECT_EQ(joined.at("ice"), wantIce);
    // The decline reaches the viewer before it goes: a viewer that left
    // first would send the agent a "cancel" ahead of the next request.
    EXPECT_EQ(closeCode(*viewer), 4403);
  }
  EXPECT_NE(sids[0], sids[1]);
  EXPECT_NE(sids[1], sids[2]);
}

TEST(Relay, SessionWebSocketNeedsTheKeyOfItsSession) {
  auto server = std::move(*devserver::Server::Start({}));
  FakeAgent agent(*server);
  auto viewer = dialViewer(*server, "code=" + agent.code);
  json::object first = agent.takeRequest(true);
  auto other = dialViewer(*server, "code=" + agent.code);
  json::object second = agent.takeRequest(true);
  const std::string sid = text(first, "sid"), key = text(first, "key");

  struct Case {
    std::string sid, authorization;
    int status;
  } refused[] = {
      {sid, "", 401},
      {sid, "Bearer " + key + "x", 401},
      {sid, "Bearer " + text(second, "key"), 401},  // the other session's key
      {sid, key, 401},
      {"0123", "Bearer " + key, 404},
  };
  for (const auto& c : refused) {
    int status = 0;
    auto ws = dialSession(*server, c.sid, c.authorization, &status);
    EXPECT_FALSE(ws) << c.authorization;
    EXPECT_EQ(status, c.status) << c.authorization;
  }
  auto ok = dialSession(*server, sid, "Bearer " + key);
  ASSERT_TRUE(ok) << ok.error().message();
  int status = 0;
  EXPECT_FALSE(dialSession(*server, sid, "Bearer " + key, &status));
  EXPECT_EQ(status, 409) << "a session has one agent";
}

TEST(Relay, MessagesPassUnchangedAndInOrderBothWays) {
  auto server = std::move(*devserver::Server::Start({}));
  FakeAgent agent(*server);
  auto viewer = dialViewer(*server, "code=" + agent.code);
  json::object req = agent.takeRequest(true);
  // Sent before the agent's session exists: held back, then delivered first.
  viewer->WriteText(deadline(), R"({"t":"rtc-offer","sdp":"v=0"})");
  viewer->WriteBinary(deadline(), std::string("\x03\0\0\0\x07" "early", 10));
  auto session = dialSession(*server, text(req, "sid"), "Bearer " + text(req, "key"));
  ASSERT_TRUE(session) << session.error().message();
  for (const char* want : {"joined", "session_reply", "connected"}) EXPECT_EQ(text(readObject(*viewer), "relay"), want);

  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  const std::vector<net::Message> fromAgent = {
      {false, R"({"t":"hello","hostname":"pc"})"},
      {true, std::string("\x04\0\0\0\0\0\x10\0\x10\x07\x80\x04\x38png", 16)},
      {true, ""},
      {true, big},
      {true, std::string("\x02\0\0\0\x01", 5)},
      {false, ""},
      {false, "grüße ✓"},
  };
  const std::vector<net::Message> fromViewer = {
      {false, R"({"t":"fa","seq":1})"}, {true, std::string("\x03\0\0\0\x01", 5) + big}, {false, R"({"t":"k","code":"KeyA","d":true})"}};

  auto& s = **session;
  auto expectNext = [](net::WebSocket& ws, const net::Message& want, size_t i) {
    auto got = ws.Read(deadline());
    ASSERT_TRUE(got) << i << ": " << got.error().message();
    EXPECT_EQ(got->binary, want.binary) << i;
    EXPECT_TRUE(got->data == want.data) << i << ": " << got->data.size() << " bytes, want " << want.data.size();
  };
  expectNext(s, {false, R"({"t":"rtc-offer","sdp":"v=0"})"}, 0);
  expectNext(s, {true, std::string("\x03\0\0\0\x07" "early", 10)}, 1);
  s.SetReadLimit(4 << 20);
  viewer->SetReadLimit(4 << 20);
  for (const auto& m : fromAgent) ASSERT_TRUE(m.binary ? s.WriteBinary(deadline(), m.data) : s.WriteText(deadline(), m.data));
  for (const auto& m : fromViewer) ASSERT_TRUE(m.binary ? viewer->WriteBinary(deadline(), m.data) : viewer->WriteText(deadline(), m.data));
  for (size_t i = 0; i < fromAgent.size(); ++i) expectNext(*viewer, fromAgent[i], i);
  for (size_t i = 0; i < fromViewer.size(); ++i) expectNext(s, fromViewer[i], i);
}

// The agent's reply travels on its control connection and may reach the
// relay after its session WebSocket: the viewer still sees the reply first.
TEST(Relay, ReplyLaggingBehindTheSessionStillComesFirst) {
  auto server = std::move(*devserver::Server::Start({}));
  FakeAgent agent(*server);
  auto viewer = dialViewer(*server, "code=" + agent.code);
  json::object req = readObject(*agent.control);
  auto session = dialSession(*server, text(req, "sid"), "Bearer " + text(req, "key"));
  ASSERT_TRUE(session) << session.error().message();
  ASSERT_TRUE((*session)->WriteText(deadline(), R"({"t":"hello"})"));
  ASSERT_TRUE((*session)->WriteBinary(deadline(), std::string("\x02\0\0\0\x01", 5)));
  // Time for the relay to take both before the reply (no harm if it is late).
  std::this_thread::sleep_for(200ms);
  agent.control->WriteText(deadline(), json::serialize(json::object{{"type", "session_reply"}, {"sid", text(req, "sid")}, {"accept", true}}));

  EXPECT_EQ(text(readObject(*viewer), "relay"), "joined");
  json::object reply = readObject(*viewer);
  EXPECT_EQ(text(reply, "relay"), "session_reply");
  EXPECT_EQ(reply.at("accept"), true);
  EXPECT_EQ(text(readObject(*viewer), "relay"), "connected");
  EXPECT_EQ(text(readObject(*viewer), "t"), "hello");
  auto end = viewer->Read(deadline());
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_TRUE(end->binary && end->data == std::string("\x02\0\0\0\x01", 5));
}

TEST(Relay, EitherSideLeavingClosesTheOther) {
  {
    Linked l = link();
    ASSERT_TRUE(l.session);
    l.viewer->Close(1000, "bye");
    EXPECT_EQ(closeCode(*l.session), 1000);
    EXPECT_EQ(l.session->CloseReason(), "viewer left");
  }
  {
    Linked l = link();
    ASSERT_TRUE(l.session);
    l.session->Close(1000, "session ended");
    EXPECT_EQ(closeCode(*l.viewer), 1000);
    EXPECT_EQ(l.viewer->CloseReason(), "session ended");  // the agent's own status
  }
  {
    Linked l = link();
    ASSERT_TRUE(l.session);
    l.session->Close(4000, "custom");
    EXPECT_EQ(closeCode(*l.viewer), 4000);
    EXPECT_EQ(l.viewer->CloseReason(), "custom");
  }
  {
    Linked l = link();
    ASSERT_TRUE(l.session);
    l.session->CloseNow();  // no closing handshake
    EXPECT_EQ(closeCode(*l.viewer), 1000);
    EXPECT_EQ(l.viewer->CloseReason(), "agent left");
  }
}

TEST(Relay, ViewerLearnsWhyThereIsNoSession) {
  devserver::Options opts;
  auto server = std::move(*devserver::Server::Start(opts));
  FakeAgent agent(*server);

  // An unknown number.
  auto viewer = dialViewer(*server, "code=000000000");
  json::object err = readObject(*viewer);
  EXPECT_EQ(text(err, "relay"), "error");
  EXPECT_EQ(text(err, "message"), "unknown session number");
  EXPECT_EQ(closeCode(*viewer), 4404);

  // A declined request: the agent's answer, then the close.
  viewer = dialViewer(*server, "code=" + agent.code);
  agent.takeRequest(false, "busy");
  EXPECT_EQ(text(readObject(*viewer), "relay"), "joined");
  json::object reply = readObject(*viewer);
  EXPECT_EQ(text(reply, "relay"), "session_reply");
  EXPECT_EQ(reply.at("accept"), false);
  EXPECT_EQ(text(reply, "message"), "busy");
  EXPECT_EQ(closeCode(*viewer), 4403);

  // The agent goes offline while the viewer waits for its answer; its
  // number goes with it.
  viewer = dialViewer(*server, "code=" + agent.code);
  readObject(*agent.control);  // the request, never answered
  agent.control->CloseNow();
  EXPECT_EQ(text(readObject(*viewer), "relay"), "joined");
  err = readObject(*viewer);
  EXPECT_EQ(text(err, "relay"), "error");
  EXPECT_EQ(text(err, "message"), "the agent went offline");
  EXPECT_EQ(closeCode(*viewer), 1000);
  viewer = dialViewer(*server, "code=" + agent.code);
  EXPECT_EQ(text(readObject(*viewer), "message"), "unknown session number");
}

TEST(Relay, ExpiredOrRevokedNumberIsUnknown) {
  devserver::Options opts;
  opts.codeTTL = 0s;
  auto server = std::move(*devserver::Server::Start(opts));
  FakeAgent expired(*server);
  auto viewer = dialViewer(*server, "code=" + expired.code);
  EXPECT_EQ(text(readObject(*viewer), "message"), "unknown session number");

  auto fresh = std::move(*devserver::Server::Start({}));
  FakeAgent revoking(*fresh);
  revoking.control->WriteText(deadline(), R"({"type":"code_revoke"})");
  EXPECT_EQ(text(readObject(*revoking.control), "code"), "");
  viewer = dialViewer(*fresh, "code=" + revoking.code);
  EXPECT_EQ(text(readObject(*viewer), "message"), "unknown session number");
}

TEST(Relay, ViewerLeavingBeforeTheAgentJoinedCancelsTheRequest) {
  auto server = std::move(*devserver::Server::Start({}));
  FakeAgent agent(*server);
  auto viewer = dialViewer(*server, "code=" + agent.code);
  json::object req = readObject(*agent.control);
  viewer->Close(1000, "changed my mind");
  json::object cancel = readObject(*agent.control);
  EXPECT_EQ(text(cancel, "type"), "cancel");
  EXPECT_EQ(text(cancel, "sid"), text(req, "sid"));
  // The session is gone: a late dial finds nothing.
  int status = 0;
  EXPECT_FALSE(dialSession(*server, text(req, "sid"), "Bearer " + text(req, "key"), &status));
  EXPECT_EQ(status, 404);
}

}  // namespace
