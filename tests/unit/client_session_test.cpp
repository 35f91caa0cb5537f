// Sessions against the stand-in desktop, driven through an in-memory
// session WebSocket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "client/session.h"
#include "memory_websocket.h"
#include "platform/sim/sim_desktop.h"
#include "protocol/frames.h"

namespace {

using namespace std::chrono_literals;
using platform::InputEvent;

struct Harness {
  std::shared_ptr<platform::SimDesktop> desk;
  std::unique_ptr<client::agent> a;
  explicit Harness(std::string mode = "quicksupport", platform::Options desktop = {})
      : desk(std::make_shared<platform::SimDesktop>(desktop)) {
    client::Options o;
    o.Mode = mode;
    o.Version = "1.0.36";
    o.Hostname = "pc-17";
    o.Desktop = desk;
    a = std::make_unique<client::agent>(o);
  }
  std::unique_ptr<client::session> newSession(std::shared_ptr<MemoryWebSocket> ws, std::string sid = "s1") {
    protocol::Control req;
    req.Type = "session";
    req.SessionID = sid;
    req.Technician = "Tom";
    auto s = std::make_unique<client::session>(*a, ws, req, 90);
    s->videoAvailable = [] { return false; };  // video has tests of its own
    return s;
  }
};

// Frame ends among written messages.
int frameEndsIn(const std::vector<net::Message>& out) {
  int n = 0;
  for (auto& m : out)
    if (m.binary && !m.data.empty() && static_cast<uint8_t>(m.data[0]) == protocol::kFrameEnd) n++;
  return n;
}

bool hasText(const std::vector<net::Message>& out, const std::string& text) {
  for (auto& m : out)
    if (!m.binary && m.data == text) return true;
  return false;
}

InputEvent keyEv(uint16_t scan, bool ext, bool down) { return {InputEvent::KeyEvent, scan, ext, down}; }
InputEvent btnEv(int b, bool down) { return {InputEvent::Button, b, down, 0}; }

TEST(SessionInput, KeysAndButtonsAreBookedAcrossSessions) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s1 = h.newSession(ws, "a"), s2 = h.newSession(ws, "b");
  auto shift = input::Lookup("ShiftLeft").first;
  s1->key(shift, true);
  s2->key(shift, true);   // held already: nothing injected
  s1->key(shift, false);  // still held by the other session
  s2->key(shift, false);  // the last release goes out
  s1->key(shift, false);  // not held: ignored
  s1->key(input::Lookup("KeyA").first, true);
  s1->key(input::Lookup("KeyA").first, true);  // auto-repeat is injected again
  s1->mouseButton(0, true);
  s1->mouseButton(0, true);  // held already by this session: ignored
  s2->mouseButton(0, true);
  s1->mouseButton(0, false);
  s2->mouseButton(0, false);
  EXPECT_EQ(h.desk->Events(), (std::vector<InputEvent>{keyEv(0x2A, false, true), keyEv(0x2A, false, false),
                                                       keyEv(0x1E, false, true), keyEv(0x1E, false, true),
                                                       btnEv(0, true), btnEv(0, false)}));
}

TEST(SessionInput, ReleaseFreesOnlyWhatTheSessionHolds) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s1 = h.newSession(ws, "a"), s2 = h.newSession(ws, "b");
  auto ctrl = input::Lookup("ControlRight").first;
  s1->key(ctrl, true);
  s1->mouseButton(2, true);
  s2->key(input::Lookup("AltLeft").first, true);
  s2->mouseButton(2, true);
  s1->releaseInput();
  // ControlRight goes up; the right button stays down for the other session.
  auto ev = h.desk->Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3], keyEv(0x1D, true, false));
  s2->releaseInput();
  ev = h.desk->Events();
  EXPECT_EQ(std::vector<InputEvent>(ev.begin() + 4, ev.end()),
            (std::vector<InputEvent>{keyEv(0x38, false, false), btnEv(2, false)}));
}

TEST(SessionDispatch, PointerWheelAndButtons) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s = h.newSession(ws);
  s->monitors = {protocol::Monitor{0, 0, 0, 1920, 1080, true, ""}};
  for (auto m : {R"({"t":"mm","x":1.0,"y":0.5})", R"({"t":"mm","x":1.7})", R"({"t":"mm","x":-0.3,"y":1})",
                 R"({"t":"wh","dy":-5000,"dx":30})", R"({"t":"mb","b":3,"d":true})", R"({"t":"mb","b":-1,"d":true})",
                 R"({"t":"mb","b":1.5,"d":true})", R"({"t":"k","code":"NoSuchKey","d":true})",
                 R"({"t":"mb","b":1,"d":true})"})
    s->handle(true, m);
  EXPECT_EQ(h.desk->Events(), (std::vector<InputEvent>{{InputEvent::Move, 0, 1919, 540},
                                                       {InputEvent::Move, 0, 1919, 0},
                                                       {InputEvent::Move, 0, 0, 1079},
                                                       {InputEvent::Wheel, 30, -1200, 0},
                                                       btnEv(1, true)}));
}

TEST(SessionDispatch, QualityCodecDisplayMonitorAndAcks) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s = h.newSession(ws);
  s->monitors = {protocol::Monitor{0, 0, 0, 1920, 1080, true, ""}};
  auto resetAfter = [&](const char* m) {
    s->reset = false;
    s->handle(true, m);
    return s->reset.exchange(false);
  };
  EXPECT_TRUE(resetAfter(R"({"t":"quality","q":90})"));  // unchanged value: refresh
  EXPECT_FALSE(resetAfter(R"({"t":"quality","q":80})"));
  EXPECT_EQ(s->quality, 80);
  EXPECT_TRUE(resetAfter(R"({"t":"quality","q":80})"));
  EXPECT_FALSE(resetAfter(R"({"t":"quality","q":200})"));
  EXPECT_EQ(s->quality, 95);
  EXPECT_TRUE(resetAfter(R"({"t":"quality","q":30,"d":true})"));
  EXPECT_FALSE(resetAfter(R"({"t":"quality"})"));
  EXPECT_EQ(s->quality, 10);

  EXPECT_TRUE(resetAfter(R"({"t":"codec","codec":"h264"})"));
  EXPECT_FALSE(s->videoWanted);
  EXPECT_TRUE(resetAfter(R"({"t":"display","caps":{"cursor":true}})"));
  EXPECT_FALSE(resetAfter(R"({"t":"display","caps":{"cursor":true,"wallpaper":false}})"));
  EXPECT_TRUE(resetAfter(R"({"t":"display","caps":{"wallpaper":true}})"));

  EXPECT_TRUE(resetAfter(R"({"t":"monitor","i":5})"));
  EXPECT_EQ(s->monitor, 0);  // out of range: selection kept
  s->handle(true, R"({"t":"cad"})");

  auto texts = ws->WrittenTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"({"t":"stream","codec":"tiles"})");
  auto hello = boost::json::parse(texts[1]).as_object();
  EXPECT_EQ(hello["t"], "hello");
  EXPECT_EQ(hello["i"], 5);
  EXPECT_EQ(hello["hostname"], "pc-17");
  EXPECT_FALSE(hello.contains("caps"));
  EXPECT_EQ(hello["monitors"].as_array().size(), 1u);
  EXPECT_EQ(texts[2], R"({"t":"info","text":"Strg+Alt+Entf ist nur im Host-Modus verfügbar."})");

  // Acknowledgements: only for frames sent, and never going back.
  s->sentSeq = 7;
  s->handle(true, R"({"t":"fa","seq":0})");
  s->handle(true, R"({"t":"fa","seq":8})");
  EXPECT_FALSE(s->newestAck());
  s->handle(true, R"({"t":"fa","seq":5})");
  s->handle(true, R"({"t":"fa","seq":3})");
  ASSERT_TRUE(s->newestAck());
  EXPECT_EQ(s->newestAck()->seq, 5u);
  s->handle(true, R"({"t":"fa","seq":7})");
  EXPECT_EQ(s->newestAck()->seq, 7u);
}

// "cad": a host that could not send it says so and why; only outside host
// mode does the viewer hear that the feature needs an installed host.
TEST(SessionDispatch, CtrlAltDelAnswersWhatFailed) {
  const base::Status sent;
  const base::Status refused = base::Fail("service could not send Ctrl+Alt+Del");
  struct Case {
    const char* name;
    std::string mode;
    bool hostDesktop;
    base::Status sas;
    std::vector<std::string> want;  // the messages written
  } cases[] = {
      {"quick support", "quicksupport", false, sent,
       {R"({"t":"info","text":"Strg+Alt+Entf ist nur im Host-Modus verfügbar."})"}},
      {"host, sent", "host", true, sent, {}},
      {"host, the service refused", "host", true, refused,
       {R"({"t":"info","text":"Strg+Alt+Entf konnte nicht gesendet werden: service could not send Ctrl+Alt+Del"})"}},
      {"host, no service", "host", true, base::Fail("connect to service: The system cannot find the file specified."),
       {R"({"t":"info","text":"Strg+Alt+Entf konnte nicht gesendet werden: connect to service: The system cannot find the file specified."})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    platform::Options o;
    o.HostMode = c.hostDesktop;
    o.SAS = [&]() -> base::Status {
      calls++;
      return c.sas;
    };
    Harness h(c.mode, o);
    auto ws = std::make_shared<MemoryWebSocket>();
    auto s = h.newSession(ws);
    s->handle(true, R"({"t":"cad"})");
    EXPECT_EQ(ws->WrittenTexts(), c.want);
    EXPECT_EQ(calls, c.hostDesktop ? 1 : 0);
  }
}

TEST(SessionSignalling, EarlyCandidatesWaitForTheOfferUpToAHundred) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s = h.newSession(ws);
  const std::string candidate =
      R"({"t":"rtc-ice","candidate":{"candidate":"candidate:1 1 udp 2122260223 10.99.0.1 50000 typ host",)"
      R"("sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"abcd"}})";
  s->handle(true, R"({"t":"rtc-ice"})");                            // no candidate: nothing
  s->handle(true, R"({"t":"rtc-ice","candidate":{"sdpMid":5}})");  // malformed: ignored
  EXPECT_TRUE(s->pendingICE.empty());
  for (int i = 0; i < 105; i++) s->handle(true, candidate);
  EXPECT_EQ(s->pendingICE.size(), 100u);  // the 101st and later are lost
  EXPECT_EQ(s->pendingICE.front().sdpMid, std::optional<std::string>("0"));
  EXPECT_TRUE(ws->Written().empty());
}

// Runs a session on its own thread until the test ends it.
struct Running {
  Harness& h;
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;
  std::jthread t;
  explicit Running(Harness& h, std::function<void(client::session&)> prepare = nullptr) : h(h) {
    s = h.newSession(ws);
    if (prepare) prepare(*s);
    t = std::jthread([this] { s->run(base::Context::Background()); });
  }
  ~Running() {
    ws->Push(R"({"t":"bye"})");
  }
  std::vector<std::string> frames() {  // the binary messages
    std::vector<std::string> b;
    for (auto& m : ws->Written())
      if (m.binary) b.push_back(m.data);
    return b;
  }
  int frameEnds() { return frameEndsIn(ws->Written()); }
};

TEST(SessionRun, HelloFirstThenByeEndsAndReleases) {
  Harness h;
  {
    Running r(h);
    ASSERT_TRUE(r.ws->WaitWritten([](auto& out) { return !out.empty(); }));
    auto hello = boost::json::parse(r.ws->Written()[0].data).as_object();
    EXPECT_EQ(hello["t"], "hello");
    EXPECT_EQ(hello["mode"], "quicksupport");
    EXPECT_EQ(hello["version"], "1.0.36");
    auto caps = hello["caps"].as_object();
    EXPECT_EQ(caps["files"], true);
    EXPECT_EQ(caps["webrtc"], true);
    EXPECT_EQ(caps["cad"], false);
    EXPECT_EQ(caps["h264"], false);
    EXPECT_EQ(caps["record"], false);
    EXPECT_EQ(hello["monitors"].as_array().size(), 1u);
    r.ws->Push(R"({"t":"k","code":"ControlLeft","d":true})");
    r.ws->Push(R"({"t":"mb","b":0,"d":true})");
    r.ws->Push(R"({"t":"bye"})");
    r.t.join();
    EXPECT_EQ(r.ws->ClosedWith(), (std::pair<int, std::string>{1000, "session ended"}));
  }
  auto ev = h.desk->Events();
  EXPECT_EQ(std::vector<InputEvent>(ev.end() - 2, ev.end()),
            (std::vector<InputEvent>{keyEv(0x1D, false, false), btnEv(0, false)}));
}

TEST(CaptureLoop, AtMostThreeFramesWithoutAcknowledgements) {
  Harness h;
  Running r(h);  // the synthetic screen changes with every capture
  ASSERT_TRUE(r.ws->WaitWritten([](auto& out) { return frameEndsIn(out) >= 3; }));
  std::this_thread::sleep_for(300ms);  // ten capture intervals more
  EXPECT_EQ(r.frameEnds(), 3);
  // The stream is announced once, before the first frame.
  auto texts = r.ws->WrittenTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](auto& t) { return t.find(R"("t":"stream")") != std::string::npos; }), 1);
  EXPECT_THAT(texts, ::testing::Contains(R"({"t":"stream","q":90,"fps":30,"codec":"tiles"})"));
  // An acknowledgement of the third frame opens the gate again.
  r.ws->Push(R"({"t":"fa","seq":3})");
  EXPECT_TRUE(r.ws->WaitWritten([](auto& out) { return frameEndsIn(out) >= 4; }));
}

TEST(CaptureLoop, UnacknowledgedFrameTimesOutAndAFullPictureFollows) {
  Harness h;
  std::atomic<int64_t> skew{0};
  Running r(h, [&](client::session& s) {
    s.now = [&] { return base::Clock::now() + std::chrono::seconds(skew.load()); };
  });
  ASSERT_TRUE(r.ws->WaitWritten([](auto& out) { return frameEndsIn(out) >= 3; }));
  size_t before = r.frames().size();
  skew = 121;  // the oldest frame is now older than two minutes
  ASSERT_TRUE(r.ws->WaitWritten([](auto& out) { return frameEndsIn(out) >= 4; }));
  // The frame after the time-out is a whole picture: many tiles, not one changed cell.
  auto fr = r.frames();
  size_t tiles = 0;
  for (size_t i = before; i < fr.size() && static_cast<uint8_t>(fr[i][0]) != protocol::kFrameEnd; i++) tiles++;
  EXPECT_GT(tiles, 10u);
}

TEST(CaptureLoop, TwentyCaptureFailuresAreReportedOnce) {
  Harness h;
  h.desk->SetCaptureFails(true);
  Running r(h);
  const std::string info = R"({"t":"info","text":"Bildschirmaufnahme derzeit nicht möglich (gesperrter Desktop?)."})";
  ASSERT_TRUE(r.ws->WaitWritten([&](auto& out) { return hasText(out, info); }));
  std::this_thread::sleep_for(800ms);  // twenty more failures
  auto t = r.ws->WrittenTexts();
  EXPECT_EQ(std::count(t.begin(), t.end(), info), 1);
  EXPECT_TRUE(r.frames().empty());
}

TEST(Consent, PromptsComeOneAfterAnotherWithTheirOwnRemainingTime) {
  class SlowUI : public platform::UI {
   public:
    std::mutex mu;
    std::vector<std::chrono::milliseconds> offered;
    bool AskConsent(const std::string&, std::chrono::milliseconds left) override {
      {
        std::lock_guard lock(mu);
        offered.push_back(left);
      }
      std::this_thread::sleep_for(300ms);
      return true;
    }
    bool AskRecording(const std::string&, std::chrono::milliseconds) override { return false; }
    void OnExit(std::function<void()>) override {}
    void Quit() override {}
    base::Status Run() override { return {}; }
    void SessionEnded(const std::string&) override {}
    void SessionStarted(const std::string&, const std::string&, std::function<void()>) override {}
    void ShowCode(const std::string&, platform::SysTime) override {}
    void ShowStatus(const std::string&) override {}
  };
  auto ui = std::make_shared<SlowUI>();
  client::Options o;
  o.UI = ui;
  o.ConsentTimeout = 10s;
  client::agent a(o);
  auto prompt = [&](std::chrono::milliseconds left) { return ui->AskConsent("Tom", left); };
  std::atomic<int> yes{0};
  {
    std::jthread first([&] { yes += a.ask(base::Context::Background(), prompt); });
    std::this_thread::sleep_for(50ms);
    std::jthread second([&] { yes += a.ask(base::Context::Background(), prompt); });
  }
  EXPECT_EQ(yes, 2);
  ASSERT_EQ(ui->offered.size(), 2u);
  EXPECT_GT(ui->offered[0], 9500ms);
  EXPECT_LT(ui->offered[1], 9760ms);  // it waited at least 250 ms for the first prompt
  EXPECT_GT(ui->offered[1], 5000ms);

  // A prompt that cannot start within the time-out, and one that is cancelled while waiting.
  client::Options shortOpts = o;
  shortOpts.ConsentTimeout = 100ms;
  client::agent b(shortOpts);
  ASSERT_TRUE(b.consent.TryAcquire());  // a prompt is on screen
  EXPECT_FALSE(b.ask(base::Context::Background(), prompt));
  client::agent c(o);  // ten seconds to answer
  ASSERT_TRUE(c.consent.TryAcquire());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread canceller([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = base::Clock::now();
  EXPECT_FALSE(c.ask(ctx, prompt));
  EXPECT_LT(base::Clock::now() - start, 5s);  // the cancel, not the time-out, ended the wait
  // Without a window nobody can agree.
  client::agent none(client::Options{});
  EXPECT_FALSE(none.ask(base::Context::Background(), prompt));
}

}  // namespace
