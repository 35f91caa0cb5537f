// Clipboard sync and drag export of a session against the stand-in desktop,
// driven through the session's dispatcher and an in-memory WebSocket.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/session.h"
#include "memory_websocket.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
namespace fs = std::filesystem;

struct Harness {
  std::shared_ptr<platform::SimDesktop> desk = std::make_shared<platform::SimDesktop>(platform::Options{});
  std::unique_ptr<client::agent> a;
  fs::path dir;
  Harness() {
    client::Options o;
    o.Mode = "quicksupport";
    o.Desktop = desk;
    a = std::make_unique<client::agent>(o);
    dir = fs::temp_directory_path() / ("av-clip-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Ordner");
    std::ofstream(dir / "Bericht.txt") << "zwölf Bytes";
  }
  ~Harness() { fs::remove_all(dir); }
  std::string path(const std::string& name) { return (dir / name).string(); }
  std::unique_ptr<client::session> newSession(std::shared_ptr<MemoryWebSocket> ws, std::string sid = "s1",
                                              int64_t maxFile = 0) {
    protocol::Control req;
    req.Type = "session";
    req.SessionID = sid;
    req.MaxFile = maxFile;
    auto s = std::make_unique<client::session>(*a, ws, req, 90);
    s->videoAvailable = [] { return false; };
    s->clipPoll = 5ms;
    return s;
  }
};

// The written JSON messages of one type.
std::vector<boost::json::object> sentIn(const std::vector<net::Message>& written, const std::string& type) {
  std::vector<boost::json::object> out;
  for (auto& m : written) {
    if (m.binary) continue;
    auto v = boost::json::parse(m.data).as_object();
    if (v["t"] == type.c_str()) out.push_back(v);
  }
  return out;
}
std::vector<boost::json::object> sent(MemoryWebSocket& ws, const std::string& type) {
  return sentIn(ws.Written(), type);
}

// Runs a session until the test ends.
struct Running {
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;
  std::jthread t;
  explicit Running(Harness& h) {
    s = h.newSession(ws);
    t = std::jthread([this] { s->run(base::Context::Background()); });
    ws->WaitWritten([](auto& out) { return !out.empty(); });  // the hello: the watcher starts with it
  }
  ~Running() { ws->Push(R"({"t":"bye"})"); }
  // Waits until the watcher has sent the text.
  bool waitClip(const std::string& text) {
    return ws->WaitWritten([&](auto& out) {
      for (auto& m : out)
        if (!m.binary && boost::json::parse(m.data).as_object()["text"] == text.c_str()) return true;
      return false;
    });
  }
};

TEST(ClipboardWatcher, LocalTextIsSentOnEveryCopyWithinTheLimit) {
  Harness h;
  h.desk->SetClipboardText("vorher");  // old content is never sent
  Running r(h);
  h.desk->SetClipboardText("Hallo");
  ASSERT_TRUE(r.waitClip("Hallo"));
  h.desk->SetClipboardText(std::string(2 << 20, 'x'));  // 2 MiB: nothing
  h.desk->SetClipboardText(std::string(1048577, 'y'));  // one byte too many: nothing
  h.desk->SetClipboardText(std::string(1048576, 'z'));  // at the limit: sent
  ASSERT_TRUE(r.waitClip(std::string(1048576, 'z')));
  h.desk->SetClipboardText("Hallo");  // the same text again is a new copy
  ASSERT_TRUE(r.ws->WaitWritten([&](auto& out) { return sentIn(out, "clip").size() == 3; }));
  auto clips = sent(*r.ws, "clip");
  EXPECT_EQ(clips[0]["text"], "Hallo");
  EXPECT_EQ(clips[1]["text"].as_string().size(), 1048576u);
  EXPECT_EQ(clips[2]["text"], "Hallo");
}

TEST(ClipboardWatcher, FilesAreOfferedWithoutFoldersOrMissingPaths) {
  Harness h;
  Running r(h);
  h.desk->SetClipboardFiles({h.path("Ordner")});  // a folder alone: nothing
  h.desk->SetClipboardFiles({h.path("Ordner"), h.path("Bericht.txt"), h.path("fehlt.txt")});
  ASSERT_TRUE(r.ws->WaitWritten([&](auto& out) { return !sentIn(out, "clipfiles").empty(); }));
  h.desk->SetClipboardText("danach");
  ASSERT_TRUE(r.waitClip("danach"));
  auto offers = sent(*r.ws, "clipfiles");
  ASSERT_EQ(offers.size(), 1u);
  auto files = offers[0]["files"].as_array();
  ASSERT_EQ(files.size(), 1u);
  auto f = files[0].as_object();
  EXPECT_EQ(f["id"], 0);
  EXPECT_EQ(f["name"], "Bericht.txt");
  EXPECT_EQ(f["size"], 12);
  EXPECT_EQ(f["path"], h.path("Bericht.txt").c_str());
}

TEST(ClipboardFromViewer, TextIsPutOnTheClipboardAndNotEchoed) {
  Harness h;
  Running r(h);
  struct Case {
    std::string text;
    bool stored;
  } cases[] = {
      {"von fern", true},
      {std::string(1048576, 'a'), true},
      {std::string(1048577, 'b'), false},
      {std::string(2 << 20, 'c'), false},
      {"", true},  // an empty text empties the clipboard's text
  };
  for (const auto& c : cases) {
    h.desk->SetClipboardText("lokal");
    auto before = h.desk->ClipboardSequence();
    boost::json::object m{{"t", "clip"}, {"text", c.text}};
    r.s->handle(true, boost::json::serialize(m));
    EXPECT_EQ(*h.desk->ClipboardText(), c.stored ? c.text : "lokal") << c.text.size();
    EXPECT_EQ(h.desk->ClipboardSequence() != before, c.stored) << c.text.size();
  }
  // The last one stays long enough for the watcher (every 5 ms here) to see
  // it; a local copy afterwards shows that the watcher has run past it, and
  // none of the viewer's texts came back.
  r.s->handle(true, R"({"t":"clip","text":"zuletzt"})");
  std::this_thread::sleep_for(50ms);
  h.desk->SetClipboardText("Marke");
  ASSERT_TRUE(r.waitClip("Marke"));
  for (auto& clip : sent(*r.ws, "clip")) EXPECT_TRUE(clip["text"] == "lokal" || clip["text"] == "Marke");
}

TEST(ClipboardFromViewer, BusyClipboardIsIgnoredWithoutAnswer) {
  Harness h;
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s = h.newSession(ws);
  h.desk->SetClipboardBusy(true);
  s->handle(true, R"({"t":"clip","text":"x"})");
  h.desk->SetClipboardBusy(false);
  EXPECT_EQ(*h.desk->ClipboardText(), "");
  EXPECT_TRUE(ws->WrittenTexts().empty());
}

InputEvent btnEv(int b, bool down) { return {InputEvent::Button, b, down, 0}; }

TEST(DragExport, AnswersAndAlwaysReleasesTheButton) {
  struct Case {
    const char* what;
    std::vector<std::string> drag;  // relative names are joined with the test folder
    int64_t maxFile;
    std::string text;        // "" : success
    size_t files;
  } cases[] = {
      {"one file", {"Bericht.txt"}, 0, "", 1},
      {"nothing dragged", {}, 0, "", 0},
      {"a folder", {"Bericht.txt", "Ordner"}, 0,
       "Dateien herausziehen: Nur einzelne Dateien können herausgezogen werden, keine Ordner", 0},
      {"a relative path", {"@rel"}, 0, "Dateien herausziehen: Ungültiger Pfad in der Windows-Dateiauswahl", 0},
      {"an uncleaned path", {"@dots"}, 0, "Dateien herausziehen: Ungültiger Pfad in der Windows-Dateiauswahl", 0},
      {"too large", {"Bericht.txt"}, 11, "Dateien herausziehen: Datei überschreitet das Größenlimit: Bericht.txt", 0},
      {"at the limit", {"Bericht.txt"}, 12, "", 1},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> paths;
    for (const auto& d : c.drag)
      paths.push_back(d == "@rel" ? "Bericht.txt" : d == "@dots" ? h.path("Ordner/../Bericht.txt") : h.path(d));
    h.desk->SetDragFiles(paths);
    auto ws = std::make_shared<MemoryWebSocket>();
    auto s = h.newSession(ws, "s1", c.maxFile);
    s->handle(true, R"({"t":"mb","b":0,"d":true})");
    s->handle(true, R"({"t":"drag-request","id":7})");
    auto offers = sent(*ws, "drag-offer");
    ASSERT_EQ(offers.size(), 1u) << c.what;
    auto o = offers[0];
    EXPECT_EQ(o["id"], 7) << c.what;
    if (c.text.empty())
      EXPECT_FALSE(o.contains("text")) << c.what;
    else
      EXPECT_EQ(o["text"], c.text.c_str()) << c.what;
    size_t n = o.contains("files") && o["files"].is_array() ? o["files"].as_array().size() : 0;
    EXPECT_EQ(n, c.files) << c.what;
    if (c.files) { EXPECT_EQ(o["files"].as_array()[0].as_object()["path"], h.path("Bericht.txt").c_str()) << c.what; }
    EXPECT_EQ(h.desk->Events(), (std::vector<InputEvent>{btnEv(0, true), btnEv(0, false)})) << c.what;
    EXPECT_EQ(h.a->buttons[0], 0) << c.what;
  }
}

TEST(DragExport, WithoutTheButtonOrWithIdZero) {
  Harness h;
  h.desk->SetDragFiles({h.path("Bericht.txt")});
  auto ws = std::make_shared<MemoryWebSocket>();
  auto s = h.newSession(ws);
  s->handle(true, R"({"t":"drag-request","id":3})");
  s->handle(true, R"({"t":"mb","b":0,"d":true})");
  s->handle(true, R"({"t":"drag-request","id":0})");
  auto offers = sent(*ws, "drag-offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["id"], 3);
  EXPECT_FALSE(offers[0].contains("text"));
  EXPECT_TRUE(!offers[0].contains("files") || offers[0]["files"].is_null() || offers[0]["files"].as_array().empty());
  auto infos = sent(*ws, "info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]["text"], "Ungültige Anfrage zum Herausziehen");
  EXPECT_EQ(h.a->buttons[0], 1);  // id 0 exports nothing and releases nothing
}

TEST(DragExport, AnotherSessionHoldingTheButtonFailsAndKeepsItsPress) {
  Harness h;
  h.desk->SetDragFiles({h.path("Bericht.txt")});
  auto ws1 = std::make_shared<MemoryWebSocket>(), ws2 = std::make_shared<MemoryWebSocket>();
  auto s1 = h.newSession(ws1, "a"), s2 = h.newSession(ws2, "b");
  s1->handle(true, R"({"t":"mb","b":0,"d":true})");
  s2->handle(true, R"({"t":"mb","b":0,"d":true})");
  s1->handle(true, R"({"t":"drag-request","id":9})");
  auto offers = sent(*ws1, "drag-offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["text"], "Dateien herausziehen: Eine andere Sitzung hält die linke Maustaste gedrückt");
  EXPECT_FALSE(s1->buttons[0]);
  EXPECT_TRUE(s2->buttons[0]);
  EXPECT_EQ(h.a->buttons[0], 1);
  EXPECT_EQ(h.desk->Events(), (std::vector<InputEvent>{btnEv(0, true)}));  // no release injected
}

}  // namespace
