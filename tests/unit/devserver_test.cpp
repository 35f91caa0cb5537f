// The dev server's control endpoint, seen from a WebSocket client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "devserver/devserver.h"
#include "net/websocket.h"

namespace {

namespace json = boost::json;

using namespace std::chrono_literals;
const base::Context bg = base::Context::Background();

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<devserver::Server> start(devserver::Options opts = {}) {
  auto s = devserver::Server::Start(opts);
  if (!s) ADD_FAILURE() << s.error().message();
  return s ? std::move(*s) : nullptr;
}

base::Result<net::WebSocketPtr> dialAgent(const devserver::Server& s, net::DialResponse* resp = nullptr) {
  return net::Dial(bg, "ws://" + s.Origin().substr(7) + "/ws/agent", {}, resp);
}

// Reads one text message and parses it as a JSON object.
json::object readObject(net::WebSocket& ws) {
  auto msg = ws.Read(bg);
  if (!msg) {
    ADD_FAILURE() << msg.error().message();
    return {};
  }
  json::value v = json::parse(msg->data);
  if (!v.is_object()) ADD_FAILURE() << msg->data;
  return v.is_object() ? v.get_object() : json::object{};
}

void expectSessionNumber(const json::object& m) {
  ASSERT_EQ(m.at("type"), "code");
  std::string code(m.at("code").as_string());
  ASSERT_EQ(code.size(), 9u) << code;
  EXPECT_NE(code[0], '0') << code;
  for (char ch : code) EXPECT_TRUE(ch >= '0' && ch <= '9') << code;
}

TEST(DevServer, QuickSupportHelloGetsASessionNumber) {
  devserver::Options opts;
  opts.codeTTL = std::chrono::seconds(600);
  auto server = start(opts);
  ASSERT_TRUE(server);
  auto ws = dialAgent(*server);
  ASSERT_TRUE(ws) << ws.error().message();

  const std::string hello = R"({"type":"hello","mode":"quicksupport","os":"windows","version":"1.0.36","hostname":"pc"})";
  int64_t before = unixNow();
  ASSERT_TRUE((*ws)->WriteText(bg, hello));
  auto recorded = server->WaitHello(bg, 1);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(*recorded, hello);

  json::object code = readObject(**ws);
  int64_t after = unixNow();
  expectSessionNumber(code);
  int64_t expires = code.at("expires").as_int64();
  EXPECT_GE(expires, before + 600);
  EXPECT_LE(expires, after + 600);
  EXPECT_EQ(server->LastCode(), std::make_pair(std::string(code.at("code").as_string()), expires));
  EXPECT_EQ(server->HelloCount(), 1);
}

TEST(DevServer, AnswersCodeRequestAndRevoke) {
  devserver::Options opts;
  opts.autoCode = false;
  auto server = start(opts);
  ASSERT_TRUE(server);
  auto ws = dialAgent(*server);
  ASSERT_TRUE(ws) << ws.error().message();
  ASSERT_TRUE((*ws)->WriteText(bg, R"({"type":"hello","mode":"quicksupport"})"));

  // Without autoCode the hello gets no answer: the first message is the reply to the request.
  ASSERT_TRUE((*ws)->WriteText(bg, R"({"type":"code_request"})"));
  expectSessionNumber(readObject(**ws));
  EXPECT_EQ(server->NextFromAgent(bg).value_or(""), R"({"type":"code_request"})");

  ASSERT_TRUE((*ws)->WriteText(bg, R"({"type":"code_revoke"})"));
  json::object revoked = readObject(**ws);
  EXPECT_EQ(revoked.at("type"), "code");
  EXPECT_FALSE(revoked.contains("code"));
  EXPECT_EQ(server->NextFromAgent(bg).value_or(""), R"({"type":"code_revoke"})");
  EXPECT_EQ(server->LastCode().first, "");
}

TEST(DevServer, HostHelloIsCheckedAgainstKnownDevices) {
  devserver::Options opts;
  opts.devices = {{"dev-1", "tok-1"}, {"dev-2", "tok-2"}};
  auto server = start(opts);
  ASSERT_TRUE(server);
  struct Case {
    std::string id, token;
    bool known;
  } cases[] = {{"dev-1", "tok-1", true}, {"dev-2", "tok-2", true}, {"dev-1", "tok-2", false},
               {"nobody", "tok-1", false}, {"", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + "/" + c.token);
    auto ws = dialAgent(*server);
    ASSERT_TRUE(ws) << ws.error().message();
    json::object hello{{"type", "hello"}, {"mode", "host"}, {"device_id", c.id}, {"token", c.token}};
    ASSERT_TRUE((*ws)->WriteText(bg, json::serialize(hello)));
    if (c.known) {
      // Nothing arrives by itself: the next message is the answer to a request.
      ASSERT_TRUE((*ws)->WriteText(bg, R"({"type":"code_request"})"));
      expectSessionNumber(readObject(**ws));
    } else {
      EXPECT_FALSE((*ws)->Read(bg));
      EXPECT_EQ((*ws)->CloseCode(), 1008);
      EXPECT_EQ((*ws)->CloseReason(), "unauthorized device");
    }
  }
}

TEST(DevServer, RefusedUpgradesAreCounted) {
  auto server = start();
  ASSERT_TRUE(server);
  server->RefuseUpgrades(401);
  for (int i = 0; i < 2; ++i) {
    net::DialResponse resp;
    EXPECT_FALSE(dialAgent(*server, &resp));
    EXPECT_EQ(resp.status, 401);
  }
  server->RefuseUpgrades(0);
  EXPECT_TRUE(dialAgent(*server));
  EXPECT_TRUE(net::Dial(bg, "ws://" + server->Origin().substr(7) + "/ws/echo", {}));
  EXPECT_EQ(server->UpgradeAttempts(), 3);
}

TEST(DevServer, MaskSecretsHidesSecretValues) {
  struct Case {
    std::string in;
    std::vector<std::string> hidden, shown;
  } cases[] = {
      {R"({"type":"hello","device_id":"dev-7","token":"t0ken-value"})", {"t0ken-value"}, {"dev-7", "\"token\":\"***\""}},
      {R"({"type":"session","sid":"s1","key":"sess-key","ice":[{"urls":["turn:x"],"username":"u","credential":"turn-pw"}]})",
       {"sess-key", "turn-pw"},
       {"s1", "turn:x", "\"username\":\"u\""}},
      {R"({"type":"host_auth","Password":"hunter2hunter2"})", {"hunter2hunter2"}, {"host_auth"}},
      {R"({"type":"host_netdeploy","data":{"user":"admin","password":"p@ss"}})", {"p@ss"}, {"admin"}},
      {R"(token=raw-secret)", {"raw-secret"}, {}},
      // A capability flag names a secret but cannot hold one: it stays readable.
      {R"({"type":"hello","token":"tk-1","can_set_password":true})", {"tk-1"}, {"\"can_set_password\":true"}},
  };
  for (const auto& c : cases) {
    std::string out = devserver::MaskSecrets(c.in);
    for (const auto& h : c.hidden) EXPECT_EQ(out.find(h), std::string::npos) << out;
    for (const auto& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << out;
  }
}

// One HTTP/1.1 GET over a plain socket; the whole response text.
std::string httpGet(uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), 0);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(DevServer, ServesTheViewerFolderOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("av-devserver-viewer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "js");
  std::ofstream(dir / "index.html") << "<p>viewer</p>";
  std::ofstream(dir / "js" / "app.js") << "let x = 1;";
  std::ofstream(dir.parent_path() / "outside.txt") << "outside";
  devserver::Options opts;
  opts.viewerDir = dir.string();
  auto server = start(opts);
  ASSERT_TRUE(server);
  uint16_t port = static_cast<uint16_t>(std::stoi(server->Origin().substr(server->Origin().rfind(':') + 1)));

  struct Case {
    std::string target, status, body;
  } cases[] = {
      {"/viewer/", "200", "<p>viewer</p>"},
      {"/viewer/js/app.js?v=1", "200", "let x = 1;"},
      {"/viewer/../outside.txt", "404", ""},
      {"/viewer/missing.html", "404", ""},
      {"/elsewhere", "404", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string res = httpGet(port, c.target);
    EXPECT_TRUE(res.starts_with("HTTP/1.1 " + c.status)) << res.substr(0, 40);
    if (!c.body.empty()) {
      EXPECT_TRUE(res.ends_with("\r\n\r\n" + c.body)) << res;
    }
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove(dir.parent_path() / "outside.txt");
}

}  // namespace

namespace {

// The host list as the dev viewer reads it: device id → (host name, online).
std::map<std::string, std::pair<std::string, bool>> hostList(uint16_t port) {
  std::string res = httpGet(port, "/api/dev/hosts");
  std::map<std::string, std::pair<std::string, bool>> out;
  auto body = res.find("\r\n\r\n");
  if (!res.starts_with("HTTP/1.1 200") || body == std::string::npos) return out;
  json::value doc = json::parse(res.substr(body + 4));
  for (const auto& h : doc.at("hosts").as_array()) {
    const auto& o = h.as_object();
    out[std::string(o.at("device_id").as_string())] = {std::string(o.at("hostname").as_string()),
                                                       o.at("online").as_bool()};
  }
  return out;
}

}  // namespace

TEST(DevServer, ListsTheKnownHostsWithTheirOnlineState) {
  devserver::Options opts;
  opts.devices = {{"dev-2", "tok-2"}, {"dev-1", "tok-1"}};
  auto server = start(opts);
  ASSERT_TRUE(server);
  uint16_t port = static_cast<uint16_t>(std::stoi(server->Origin().substr(server->Origin().rfind(':') + 1)));
  using List = std::map<std::string, std::pair<std::string, bool>>;
  EXPECT_EQ(hostList(port), (List{{"dev-1", {"", false}}, {"dev-2", {"", false}}}));

  auto hello = [&](const std::string& id, const std::string& token) {
    auto ws = dialAgent(*server);
    EXPECT_TRUE(ws) << ws.error().message();
    json::object h{{"type", "hello"}, {"mode", "host"}, {"device_id", id}, {"token", token}, {"hostname", "pc-" + id}};
    EXPECT_TRUE((*ws)->WriteText(bg, json::serialize(h)));
    // The answer to a request shows the hello was handled.
    EXPECT_TRUE((*ws)->WriteText(bg, R"({"type":"code_request"})"));
    readObject(**ws);
    return *ws;
  };
  auto first = hello("dev-1", "tok-1");
  // A wrong token is refused and listed nowhere.
  auto ws = dialAgent(*server);
  ASSERT_TRUE(ws);
  ASSERT_TRUE((*ws)->WriteText(bg, R"({"type":"hello","mode":"host","device_id":"dev-2","token":"bad","hostname":"x"})"));
  EXPECT_FALSE((*ws)->Read(bg));
  EXPECT_EQ(hostList(port), (List{{"dev-1", {"pc-dev-1", true}}, {"dev-2", {"", false}}}));

  // The same host dials again before its old connection is gone: the old
  // one's end does not take it offline.
  auto second = hello("dev-1", "tok-1");
  first->CloseNow();
  for (int i = 0; i < 100 && server->HelloCount() < 2; i++) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hostList(port)["dev-1"], (std::pair<std::string, bool>{"pc-dev-1", true}));
  second->CloseNow();
  List offline;
  for (int i = 0; i < 100; i++) {
    offline = hostList(port);
    if (!offline["dev-1"].second) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(offline, (List{{"dev-1", {"pc-dev-1", false}}, {"dev-2", {"", false}}}));
  EXPECT_TRUE(httpGet(port, "/api/dev/hosts").find("Cache-Control: no-store") != std::string::npos);
}
