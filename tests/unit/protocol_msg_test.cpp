// The session message record: omission, maps, nested records, strict decoding.
#include <gtest/gtest.h>

#include "protocol/msg.h"
#include "protocol/msg_json.h"

namespace {

using protocol::DecodeMsg;
using protocol::EncodeMsg;
using protocol::Entry;
using protocol::FileOffer;
using protocol::Monitor;
using protocol::Msg;

Msg msg(const char* t) {
  Msg m;
  m.T = t;
  return m;
}

TEST(MsgEncode, Messages) {
  Msg topLeft = msg("mm");
  Msg midRight = msg("mm");
  midRight.X = 1;
  midRight.Y = 0.5;

  Msg hello = msg("hello");
  hello.Monitors = {Monitor{0, 0, 0, 1920, 1080, true, "\\\\.\\DISPLAY1"}, Monitor{1, -1280, 0, 1280, 1024, false, ""}};
  hello.Hostname = "PC";
  hello.Mode = "quicksupport";
  hello.Caps = {{"files", true}, {"cad", false}, {"h264", false}};

  Msg emptyFile = msg("fput");
  emptyFile.ID = 3;
  emptyFile.Name = "leer.txt";

  Msg offer = msg("clipfiles");
  offer.Files = {FileOffer{0, "a.txt", 0, "C:\\a.txt"}};

  Msg listing = msg("lsr");
  listing.Path = "C:\\";
  listing.Entries = {Entry{"Windows", true, 0, 0}, Entry{"pagefile.sys", false, 4096, 1700000000}};

  Msg ice = msg("rtc-ice");
  ice.Candidate = R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host","sdpMid":"0","sdpMLineIndex":0})";

  Msg badCandidate = msg("rtc-ice");
  badCandidate.Candidate = R"(["not an object"])";

  Msg seq = msg("fa");
  seq.Seq = 4294967295u;

  struct Case {
    const char* name;
    Msg m;
    const char* want;
  } cases[] = {
      {"pointer at the top-left corner has no x or y", topLeft, R"({"t":"mm"})"},
      {"only the zero coordinate is left out", midRight, R"({"t":"mm","x":1,"y":0.5})"},
      {"monitors keep their always-written members; caps written whole", hello,
       R"({"t":"hello","monitors":[{"i":0,"x":0,"y":0,"w":1920,"h":1080,"primary":true,"name":"\\\\.\\DISPLAY1"},)"
       R"({"i":1,"x":-1280,"y":0,"w":1280,"h":1024}],"hostname":"PC","mode":"quicksupport",)"
       R"("caps":{"cad":false,"files":true,"h264":false}})"},
      {"an empty file has no size", emptyFile, R"({"t":"fput","id":3,"name":"leer.txt"})"},
      {"a file offer always has id, name and size", offer,
       R"({"t":"clipfiles","files":[{"id":0,"name":"a.txt","size":0,"path":"C:\\a.txt"}]})"},
      {"listing entries", listing,
       R"({"t":"lsr","path":"C:\\","entries":[{"name":"Windows","dir":true},)"
       R"({"name":"pagefile.sys","size":4096,"mtime":1700000000}]})"},
      {"candidate is an embedded object", ice,
       R"({"t":"rtc-ice","candidate":{"candidate":"candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host","sdpMid":"0","sdpMLineIndex":0}})"},
      {"a candidate that is not an object is left out", badCandidate, R"({"t":"rtc-ice"})"},
      {"largest sequence number", seq, R"({"t":"fa","seq":4294967295})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeMsg(c.m), c.want);
  }
}

Msg everyMember() {
  Msg m;
  m.T = "t";
  m.I = 1;
  m.X = 0.25;
  m.Y = 0.75;
  m.B = 2;
  m.D = true;
  m.DX = -120;
  m.DY = 240;
  m.Code = "KeyA";
  m.Q = 70;
  m.FPS = 30;
  m.Codec = "h264";
  m.Kbps = 4000;
  m.W = 1920;
  m.H = 1080;
  m.Seq = 9;
  m.Text = "txt";
  m.ID = 4;
  m.Name = "n";
  m.Size = 5;
  m.Clip = true;
  m.Path = "p";
  m.Entries = {Entry{"e", false, 1, 2}};
  m.Files = {FileOffer{0, "f", 3, ""}};
  m.Monitors = {Monitor{0, 0, 0, 800, 600, false, ""}};
  m.Hostname = "host";
  m.User = "user";
  m.Mode = "host";
  m.Version = "ver";
  m.SDP = "v=0";
  m.Candidate = R"({"candidate":"c","sdpMid":"0"})";
  m.ICE = {protocol::ICEServer{{"stun:s"}, "", ""}};
  m.MaxFile = 100;
  m.Technician = "tech";
  m.Caps = {{"cursor", true}};
  return m;
}

TEST(MsgEncode, EveryMemberInOrder) {
  EXPECT_EQ(EncodeMsg(everyMember()),
            R"({"t":"t","i":1,"x":0.25,"y":0.75,"b":2,"d":true,"dx":-120,"dy":240,"code":"KeyA",)"
            R"("q":70,"fps":30,"codec":"h264","kbps":4000,"w":1920,"h":1080,"seq":9,"text":"txt",)"
            R"("id":4,"name":"n","size":5,"clip":true,"path":"p","entries":[{"name":"e","size":1,"mtime":2}],)"
            R"("files":[{"id":0,"name":"f","size":3}],"monitors":[{"i":0,"x":0,"y":0,"w":800,"h":600}],)"
            R"("hostname":"host","user":"user","mode":"host","version":"ver","sdp":"v=0",)"
            R"("candidate":{"candidate":"c","sdpMid":"0"},"ice":[{"urls":["stun:s"]}],"max_file":100,)"
            R"("technician":"tech","caps":{"cursor":true}})");
}

TEST(MsgDecode, RoundTrip) {
  auto back = protocol::json::Decode<Msg>(EncodeMsg(everyMember()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, everyMember());
}

TEST(MsgDecode, Accepted) {
  Msg mm = msg("mm");

  Msg key = msg("k");
  key.Code = "Enter";
  key.D = true;

  Msg upper = msg("mb");
  upper.B = 1;
  upper.D = true;

  Msg display = msg("display");
  display.Caps = {{"cursor", true}, {"wallpaper", false}};

  Msg ice = msg("rtc-ice");
  ice.Candidate = R"({"candidate":"candidate:2 1 udp 1 10.0.0.3 9 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})";

  Msg noCandidate = msg("rtc-ice");

  Msg upload = msg("fput");
  upload.ID = 4294967295u;
  upload.Name = "bericht.pdf";
  upload.Size = 1000000;
  upload.Clip = true;
  upload.Seq = 2;

  struct Case {
    const char* text;
    Msg want;
  } cases[] = {
      {R"({"t":"mm"})", mm},
      {R"({"t":"k","code":"Enter","d":true,"extra":[1,{"x":1.5}]})", key},
      {R"({"T":"mb","B":1,"D":true,"X":0.5})", upper},
      // The type's letter case counts; an unknown type reads nothing more.
      {R"({"t":"MB","b":1})", msg("MB")},
      // Members not read for the type are skipped, whatever they hold.
      {R"({"t":"mm","b":1.5,"entries":"x","monitors":[{"w":"1920"}],"caps":[]})", mm},
      {R"({"t":"hello","monitors":[{"i":0,"w":"1920"}]})", msg("hello")},
      {R"({"t":"display","caps":{"cursor":true,"wallpaper":false}})", display},
      {R"({"t":"rtc-ice","candidate":{"candidate":"candidate:2 1 udp 1 10.0.0.3 9 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null}})", ice},
      {R"({"t":"rtc-ice","candidate":{}})", noCandidate},
      {R"({"t":"fput","id":4294967295,"name":"bericht.pdf","size":1000000,"clip":true,"seq":2})", upload},
      {R"({"t":"","i":null,"x":null})", msg("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = DecodeMsg(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The candidate object is kept as the bytes received, so what goes back out
// is exactly what came in and always JSON.
TEST(MsgDecode, CandidateKeptAsReceived) {
  for (const char* cand : {R"({"candidate":"candidate:1 1 udp 1 10.0.0.3 9 typ host","sdpMLineIndex":1e400})",
                           R"({"candidate":"c","sdpMid":"0","sdpMLineIndex":1.0,"x":123456789012345678901234567890})",
                           R"({"candidate":"caf\u00e9 \ud83d\ude00"})"}) {
    SCOPED_TRACE(cand);
    auto got = DecodeMsg(std::string(R"({"t":"rtc-ice","candidate":)") + cand + "}");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Candidate, cand);
    std::string out = EncodeMsg(*got);
    EXPECT_EQ(out, std::string(R"({"t":"rtc-ice","candidate":)") + cand + "}");
    EXPECT_TRUE(protocol::json::Parse(out)) << out;
  }
}

TEST(MsgDecode, Discarded) {
  for (const char* text : {
           R"({"t":"mb","b":1.5,"d":true})",
           R"({"t":"fa","seq":-1})",
           R"({"t":"fa","seq":4294967296})",
           R"({"t":"fcancel","id":-3})",
           R"({"t":"wh","dy":"120"})",
           R"({"t":"quality","q":70,"d":1})",
           R"({"t":"display","caps":{"cursor":1}})",
           R"({"t":"display","caps":["cursor"]})",
           R"({"t":"rtc-ice","candidate":"candidate:1"})",
           R"({"t":"display","caps":{"a":true,"b":true,"c":true,"d":true,"e":true,"f":true,"g":true,"h":true,"i":true,"j":true,"k":true,"l":true,"m":true,"n":true,"o":true,"p":true,"q":true}})",
           R"({"t":"mm","x":1e400})",
           R"({"t":"mm","entries":[1,}])",
           R"({"t":1})",
           R"(["t","mm"])",
           R"("mm")",
           "null",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeMsg(text));
  }
}

}  // namespace
