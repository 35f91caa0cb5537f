// The control record: member names and order, omission, raw "data", decoding.
#include <gtest/gtest.h>

#include "protocol/control.h"
#include "protocol/control_json.h"
#include "protocol/json.h"

#include <chrono>
#include <limits>

namespace {

using protocol::Control;
using protocol::DecodeControl;
using protocol::EncodeControl;
using protocol::ICEServer;

TEST(ControlEncode, Messages) {
  Control hello;
  hello.Type = "hello";
  hello.Mode = "quicksupport";
  hello.Version = "1.0.36";
  hello.Hostname = "PC-01";
  hello.OS = "windows";
  hello.MultiSession = true;

  Control reply;  // the request carried no request_id
  reply.Type = "update_reply";
  reply.Message = "Update läuft bereits";

  Control report;
  report.Type = "inventory";
  report.Data = "{\n  \"os\": {\"build\": 19045},\n  \"disks\": []\n}";

  Control badData;
  badData.Type = "netscan_run";
  badData.Data = "{\"state\":";

  struct Case {
    const char* name;
    Control msg;
    const char* want;
  } cases[] = {
      {"quick-support hello without user or registration", hello,
       R"({"type":"hello","mode":"quicksupport","version":"1.0.36","hostname":"PC-01","os":"windows","multi_session":true})"},
      {"reply without request_id", reply, R"({"type":"update_reply","message":"Update läuft bereits"})"},
      {"data is an embedded object", report, R"({"type":"inventory","data":{"os":{"build":19045},"disks":[]}})"},
      {"data that does not parse is left out", badData, R"({"type":"netscan_run"})"},
      {"type is always written", Control{}, R"({"type":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeControl(c.msg), c.want);
  }
}

Control everyMember() {
  Control c;
  c.Type = "t";
  c.Mode = "host";
  c.Version = "v";
  c.Hostname = "h";
  c.OS = "windows";
  c.User = "u";
  c.DeviceID = "dev";
  c.Token = "tok";
  c.HostAuth = c.MultiSession = c.CanRestart = c.CanUpdate = c.CanInventory = true;
  c.CanWinUpdate = c.CanSetPassword = c.CanNetScan = c.CanLog = true;
  c.Action = "search";
  c.Data = R"({"a":1})";
  c.RequestID = "r";
  c.Password = "pw";
  c.Code = "123456789";
  c.Expires = 1700000000;
  c.SessionID = "sid";
  c.SessionKey = "key";
  c.Technician = "Tech";
  c.Consent = true;
  c.Accept = true;
  c.ICE = {ICEServer{{"stun:s:3478"}, "", ""}, ICEServer{{"turn:t:3478", "turns:t:5349"}, "user", "cred"}};
  c.MaxFile = 1 << 30;
  c.Message = "m";
  return c;
}

TEST(ControlEncode, EveryMemberInOrder) {
  EXPECT_EQ(EncodeControl(everyMember()),
            R"({"type":"t","mode":"host","version":"v","hostname":"h","os":"windows","user":"u",)"
            R"("device_id":"dev","token":"tok","host_auth":true,"multi_session":true,)"
            R"("can_restart":true,"can_update":true,"can_inventory":true,"can_winupdate":true,)"
            R"("can_set_password":true,"can_netscan":true,"can_log":true,"action":"search",)"
            R"("data":{"a":1},"request_id":"r","password":"pw","code":"123456789",)"
            R"("expires":1700000000,"sid":"sid","key":"key","technician":"Tech","consent":true,)"
            R"("accept":true,"ice":[{"urls":["stun:s:3478"]},)"
            R"({"urls":["turn:t:3478","turns:t:5349"],"username":"user","credential":"cred"}],)"
            R"("max_file":1073741824,"message":"m"})");
}

TEST(ControlDecode, RoundTrip) {
  auto back = protocol::json::Decode<Control>(EncodeControl(everyMember()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, everyMember());
}

TEST(ControlDecode, Accepted) {
  Control session;
  session.Type = "session";
  session.SessionID = "s1";
  session.SessionKey = "k1";
  session.Consent = true;
  session.ICE = {ICEServer{{"stun:a"}, "", ""}};

  Control code;
  code.Type = "code";
  code.Code = "123";
  code.Expires = 1700000000;

  Control scan;
  scan.Type = "host_netscan";
  scan.RequestID = "r1";
  scan.Data = R"({"cidr": "10.0.0.0/24", "ports": [22, 80]})";  // as received

  Control caseKept;
  caseKept.Type = "Code";  // left as given, so it stays an unknown type

  Control nulls;
  nulls.Type = "x";

  Control textData;
  textData.Type = "host_netdeploy";
  textData.Data = R"("payload")";

  struct Case {
    const char* text;
    Control want;
  } cases[] = {
      {R"({"TYPE":"session","Sid":"s1","KEY":"k1","Consent":true,"ice":[{"URLS":["stun:a"]}]})", session},
      {R"({"type":"code","code":"123","expires":1700000000,"server_time":5,"extra":{"a":[1]}})", code},
      {R"({"type":"host_netscan","request_id":"r1","data": {"cidr": "10.0.0.0/24", "ports": [22, 80]}})", scan},
      {R"({"type":"Code"})", caseKept},
      {R"({"type":"host_netdeploy","data":"payload"})", textData},
      {R"({"type":"x","data":null,"ice":null,"message":null})", nulls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeControl(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Each type reads its own members; the others are skipped unread, whatever
// they hold.
TEST(ControlDecode, OnlyTheMembersOfTheType) {
  Control code;
  code.Type = "code";
  code.Code = "42";
  Control cancel;
  cancel.Type = "cancel";
  cancel.SessionID = "s1";
  Control unknown;
  unknown.Type = "hello";
  Control auth;
  auth.Type = "host_auth";
  auth.SessionID = "s2";
  auth.Password = "geheim";
  struct Case {
    std::string text;
    Control want;
  } cases[] = {
      {R"({"type":"code","code":"42","sid":5,"ice":"x","message":[1],"data":{"a":1e999}})", code},
      {R"({"type":"cancel","sid":"s1","password":7,"code":{},"expires":"later"})", cancel},
      {R"({"type":"hello","mode":1,"token":2,"ice":[[]]})", unknown},
      {R"({"type":"host_auth","sid":"s2","password":"geheim","key":false})", auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeControl(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// More ICE servers or URLs than a session can use are cut off, not read:
// the message is not broken, so the connection stays.
TEST(ControlDecode, IceListsCutAtTheirLimit) {
  std::string servers;
  for (int i = 0; i < 1000; i++) servers += std::string(i ? "," : "") + R"({"urls":["stun:a)" + std::to_string(i) + R"("]})";
  std::string urls;
  for (int i = 0; i < 1000; i++) urls += std::string(i ? "," : "") + R"("turn:t)" + std::to_string(i) + R"(")";
  auto many = DecodeControl(R"({"type":"session","sid":"s","ice":[)" + servers + "]}");
  ASSERT_TRUE(many) << many.error().message();
  ASSERT_EQ(many->ICE.size(), protocol::kMaxICEServers);
  EXPECT_EQ(many->ICE.back().URLs, std::vector<std::string>{"stun:a" + std::to_string(protocol::kMaxICEServers - 1)});
  auto long1 = DecodeControl(R"({"type":"session","sid":"s","ice":[{"urls":[)" + urls + "]}]}");
  ASSERT_TRUE(long1) << long1.error().message();
  ASSERT_EQ(long1->ICE.size(), 1u);
  EXPECT_EQ(long1->ICE[0].URLs.size(), protocol::kMaxICEURLs);
  // What lies beyond the limit is not looked at, not even for its type.
  auto beyond = DecodeControl(R"({"type":"session","ice":[)" + servers + R"(,{"urls":5}]})");
  EXPECT_TRUE(beyond) << beyond.error().message();
}

// A server may send a secret where a text belongs; the error that ends the
// connection, and goes into the log, must not carry it.
TEST(ControlDecode, ErrorsLeaveSecretsOut) {
  for (const char* text : {R"({"type":"host_auth","sid":"s","password":73519246})",
                           R"({"type":"host_password","request_id":"r","password":[73519246]})",
                           R"({"type":"session","sid":"s","key":73519246})",
                           R"({"type":"session","ice":[{"urls":["stun:a"],"credential":73519246}]})"}) {
    SCOPED_TRACE(text);
    auto got = DecodeControl(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().find("73519246"), std::string::npos) << got.error().message();
  }
}

// "expires" is in seconds; the clock counts nanoseconds, so values beyond
// about ±292 years would wrap. A millisecond timestamp by mistake must stay
// in the far future.
TEST(ControlExpiry, SaturatesAtTheEndsOfTheClock) {
  using namespace std::chrono;
  auto now = system_clock::now();
  for (int64_t s : {int64_t{1700000000000}, int64_t{9300000000}, int64_t{1} << 62,
                    std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(s);
    EXPECT_GT(protocol::ExpiryTime(s), now + hours(24 * 365 * 100));
  }
  for (int64_t s : {int64_t{-9300000000}, std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(s);
    EXPECT_LT(protocol::ExpiryTime(s), now - hours(24 * 365 * 100));
  }
  EXPECT_EQ(protocol::ExpiryTime(1700000000), system_clock::time_point(seconds(1700000000)));
  EXPECT_EQ(protocol::ExpiryTime(0), system_clock::time_point{});
}

TEST(ControlDecode, Discarded) {
  for (const char* text : {
           R"({"type":"code","expires":"soon"})",
           R"({"type":"code","expires":1.5})",
           R"({"type":"session","consent":"yes"})",
           R"({"type":"session","max_file":-1.0})",
           R"({"type":"session","ice":{"urls":["stun:a"]}})",
           R"({"type":"session","ice":[{"urls":"stun:a"}]})",
           R"({"type":"session","max_file":1e400})",
           R"({"type":"code","expires":9223372036854775808})",
           R"({"type":"error","message":"\x"})",
           R"({"type":"x","other":[}])",
           R"({"type":1})",
           R"(["type","hello"])",
           R"({"type":"hello")",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeControl(text));
  }
}

}  // namespace
