// A device removed from the server keeps no way in: the dev server ends the
// host's control connection when the device is unregistered, refuses its
// next hello, and a viewer gets no session with the host password any more.
// The host (the agent of the Linux build in host mode) says why in its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "base/tasks.h"
#include "client/agent.h"
#include "config_temp_folder.h"
#include "devserver/devserver.h"
#include "net/http.h"
#include "net/websocket.h"
#include "password/password.h"
#include "provision/register.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kCerts = CERTS_DIR;
const std::string kPassword = "Kennwort des Hosts";

// The relay's next notice to the viewer ("relay" member), or the error.
std::string nextNotice(const base::Context& ctx, net::WebSocket& ws) {
  for (;;) {
    auto m = ws.Read(ctx);
    if (!m) return "read: " + m.error().message();
    if (m->binary) continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(m->data, ec);
    if (!ec && v.is_object() && v.as_object().contains("relay")) return m->data;
  }
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(DeviceRemoval, TheRemovedHostIsCutOffAndServesNoSession) {
  ASSERT_TRUE(net::TrustExtraRoots(kCerts + "/ca.pem"));
  devserver::Options so;
  so.certFile = kCerts + "/server.pem";
  so.keyFile = kCerts + "/server.key";
  auto s = devserver::Server::Start(so);
  ASSERT_TRUE(s) << s.error().message();
  auto& server = **s;
  server.Registrations().AddKey("key-1");
  auto cfg = provision::Register(base::Context::Background(), server.Origin(), "key-1", "pc");
  ASSERT_TRUE(cfg) << cfg.error().message();

  TempFolder dir;
  ASSERT_TRUE(password::SaveHostPassword(dir.File("host-password.hash"), kPassword));
  const std::string logPath = dir.File("helper.log");
  client::Options o;
  o.Server = server.Origin();
  o.Mode = "host";
  o.DeviceID = cfg->DeviceID;
  o.Token = cfg->Token;
  o.HostPasswordPath = dir.File("host-password.hash");
  o.Logger = base::openLog(logPath);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
  base::Tasks host;
  host.Go([&, o] { client::runWith(ctx, o, [](const base::Context& c, base::Duration) { return !c.WaitFor(50ms); }); });
  ASSERT_TRUE(server.WaitHello(ctx, 1));

  const std::string viewerURL = "wss://" + server.Origin().substr(8) + "/ws/viewer?host=" + cfg->DeviceID + "&technician=Tom";
  // While registered: the host checks the password, the route works.
  {
    auto v = net::Dial(ctx, viewerURL, {});
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_THAT(nextNotice(ctx, **v), HasSubstr(R"("relay":"host_auth_needed")"));
    ASSERT_TRUE((*v)->WriteText(ctx, R"({"relay":"host_auth","password":")" + kPassword + "\"}"));
    EXPECT_THAT(nextNotice(ctx, **v), HasSubstr(R"("relay":"host_auth_reply","accept":true)"));
    (void)(*v)->Close(1000, "done");
  }
  // A viewer waiting for the host when the device goes.
  auto waiting = net::Dial(ctx, viewerURL, {});
  ASSERT_TRUE(waiting) << waiting.error().message();
  EXPECT_THAT(nextNotice(ctx, **waiting), HasSubstr(R"("relay":"host_auth_needed")"));

  int hellos = server.HelloCount();
  ASSERT_TRUE(provision::Unregister(ctx, server.Origin(), cfg->DeviceID, cfg->Token));
  EXPECT_THAT(nextNotice(ctx, **waiting), HasSubstr(R"("message":"the agent went offline")"));

  // The host is told at once and tries again; that hello is refused too.
  ASSERT_TRUE(server.WaitHello(ctx, hellos + 1)) << readFile(logPath);
  for (int i = 0; i < 250 && count(readFile(logPath), "control connection: device credentials rejected") < 2; i++)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(count(readFile(logPath), "control connection: device credentials rejected"), 2u) << readFile(logPath);

  // With the password: no session.
  auto late = net::Dial(ctx, viewerURL, {});
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(nextNotice(ctx, **late), R"({"relay":"error","message":"host not online"})");
  std::printf("host log after the removal:\n%s", readFile(logPath).c_str());
  cancel();
  host.Wait();
  (void)net::TrustExtraRoots("");
}

}  // namespace
