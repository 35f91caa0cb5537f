// The control record: member names and order, omission, raw "data", decoding.
#include <gtest/gtest.h>

#include "protocol/control.h"
#include "protocol/json.h"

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
  auto back = DecodeControl(EncodeControl(everyMember()));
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
  scan.Data = R"({"cidr":"10.0.0.0/24","ports":[22,80]})";

  Control caseKept;
  caseKept.Type = "Code";  // left as given, so it stays an unknown type

  Control nulls;
  nulls.Type = "x";

  Control textData;
  textData.Type = "x";
  textData.Data = R"("payload")";

  struct Case {
    const char* text;
    Control want;
  } cases[] = {
      {R"({"TYPE":"session","Sid":"s1","KEY":"k1","Consent":true,"ice":[{"URLS":["stun:a"]}]})", session},
      {R"({"type":"code","code":"123","expires":1700000000,"server_time":5,"extra":{"a":[1]}})", code},
      {R"({"type":"host_netscan","request_id":"r1","data": {"cidr": "10.0.0.0/24", "ports": [22, 80]}})", scan},
      {R"({"type":"Code"})", caseKept},
      {R"({"type":"x","data":"payload"})", textData},
      {R"({"type":"x","data":null,"ice":null,"message":null})", nulls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeControl(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ControlDecode, Discarded) {
  for (const char* text : {
           R"({"type":"code","expires":"soon"})",
           R"({"type":"code","expires":1.5})",
           R"({"type":"session","consent":"yes"})",
           R"({"type":"session","max_file":-1.0})",
           R"({"type":"session","ice":{"urls":["stun:a"]}})",
           R"({"type":"session","ice":[{"urls":"stun:a"}]})",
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
