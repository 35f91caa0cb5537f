// Uploads, listings and downloads of a session against the stand-in
// desktop, driven through the session's dispatcher, with the folders of the
// stand-in in a fresh temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "client/session.h"
#include "config_temp_folder.h"
#include "memory_websocket.h"
#include "platform/sim/sim_desktop.h"
#include "protocol/frames.h"
#include "protocol/json.h"
#include "protocol/msg_json.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Fixture {
  TempFolder root;
  fs::path incoming = root.Path() / "Desktop";
  fs::path clipboard = root.Path() / "Zwischenablage";
  std::shared_ptr<platform::SimDesktop> desk = std::make_shared<platform::SimDesktop>(platform::Options{});
  std::unique_ptr<client::agent> a;
  std::shared_ptr<MemoryWebSocket> ws = std::make_shared<MemoryWebSocket>();
  std::unique_ptr<client::session> s;

  explicit Fixture(int64_t maxFile = 0) {
    fs::create_directories(incoming);
    fs::create_directories(clipboard);
    desk->SetFolders(incoming.string(), clipboard.string());
    client::Options o;
    o.Mode = "quicksupport";
    o.Desktop = desk;
    a = std::make_unique<client::agent>(o);
    protocol::Control req;
    req.SessionID = "s1";
    req.MaxFile = maxFile;
    s = std::make_unique<client::session>(*a, ws, req, 90);
  }

  void put(uint32_t id, const std::string& name, int64_t size, bool clip = false, uint32_t seq = 0) {
    protocol::Msg m;
    m.T = "fput";
    m.ID = id;
    m.Name = name;
    m.Size = size;
    m.Clip = clip;
    m.Seq = seq;
    s->handle(true, protocol::json::Encode(m));
  }
  // Built here: viewers may send larger chunks than this side does.
  void chunk(uint32_t id, std::string_view data) {
    std::string m(5, '\0');
    m[0] = static_cast<char>(protocol::kFileChunk);
    for (int i = 0; i < 4; i++) m[1 + i] = static_cast<char>(id >> (24 - 8 * i));
    m.append(data);
    s->handle(false, m);
  }
  void msg(const std::string& t, uint32_t id, const std::string& path = "") {
    protocol::Msg m;
    m.T = t;
    m.ID = id;
    m.Path = path;
    s->handle(true, protocol::json::Encode(m));
  }
  // Sends data in pieces of at most step bytes.
  void send(uint32_t id, const std::string& data, size_t step = 65536) {
    for (size_t at = 0; at < data.size(); at += step) chunk(id, std::string_view(data).substr(at, step));
  }

  std::vector<protocol::Msg> answers() {
    std::vector<protocol::Msg> out;
    for (auto& t : ws->WrittenTexts())
      if (auto m = protocol::json::Decode<protocol::Msg>(t)) out.push_back(*m);
    return out;
  }
  std::vector<protocol::Msg> answers(const std::string& type) {
    std::vector<protocol::Msg> out;
    for (auto& m : answers())
      if (m.T == type) out.push_back(m);
    return out;
  }
  bool waitFor(const std::string& type, size_t n = 1) {
    return ws->WaitWritten([&](const std::vector<net::Message>& out) {
      size_t k = 0;
      for (auto& w : out) {
        if (w.binary) continue;
        if (auto m = protocol::json::Decode<protocol::Msg>(w.data); m && m->T == type) k++;
      }
      return k >= n;
    });
  }
  std::vector<std::string> chunksOf(uint32_t id) {
    std::vector<std::string> out;
    for (auto& w : ws->Written()) {
      if (!w.binary) continue;
      if (auto c = protocol::DecodeChunk(w.data); c && c->ID == id) out.emplace_back(c->Data);
    }
    return out;
  }
  // Every file below the test's folder, relative to it.
  std::vector<std::string> everything() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root.Path()))
      out.push_back(fs::relative(e.path(), root.Path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Upload, AcknowledgedEvery256KiBThenStored) {
  Fixture f;
  std::string data = randomBytes(1000000);
  f.put(5, "bericht.bin", static_cast<int64_t>(data.size()));
  f.send(5, data);
  f.msg("fend", 5);
  std::vector<int64_t> acks;
  for (auto& m : f.answers("fack")) acks.push_back(m.Size);
  EXPECT_EQ(acks, (std::vector<int64_t>{262144, 524288, 786432}));
  auto done = f.answers("fdone");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ID, 5u);
  EXPECT_EQ(done[0].Path, (f.incoming / "bericht.bin").string());
  EXPECT_EQ(readFile(f.incoming / "bericht.bin"), data);
  EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Desktop/bericht.bin", "Zwischenablage"}));
}

TEST(Upload, SecondAndThirdCopiesGetNumberedNames) {
  Fixture f;
  for (uint32_t id : {1u, 2u, 3u}) {
    f.put(id, "report.pdf", 3);
    f.chunk(id, "abc");
    f.msg("fend", id);
  }
  EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Desktop/report (2).pdf", "Desktop/report (3).pdf",
                                                      "Desktop/report.pdf", "Zwischenablage"}));
}

// Refusals and failures: the viewer hears the German text, and nothing stays
// behind in the folders.
TEST(Upload, FailuresLeaveNoFile) {
  struct Case {
    const char* what;
    int64_t maxFile;
    std::function<void(Fixture&)> run;
    std::string text;
  };
  const Case cases[] = {
      {"over the limit", 10485760, [](Fixture& f) { f.put(1, "a.bin", 10485761); }, "Datei zu groß (Limit 10 MB)"},
      {"negative size", 0, [](Fixture& f) { f.put(1, "a.bin", -1); }, "Datei zu groß (Limit 0 MB)"},
      {"more than announced", 0,
       [](Fixture& f) {
         f.put(1, "a.bin", 100);
         f.chunk(1, std::string(101, 'x'));
       },
       "mehr Daten als angekündigt"},
      {"less than announced", 0,
       [](Fixture& f) {
         f.put(1, "a.bin", 100);
         f.chunk(1, std::string(99, 'x'));
         f.msg("fend", 1);
       },
       "Übertragung unvollständig"},
      {"chunk for an unknown id", 0, [](Fixture& f) { f.chunk(77, "data"); }, "unbekannte Übertragung"},
      {"end of an unknown id", 0, [](Fixture& f) { f.msg("fend", 77); }, "unbekannte Übertragung"},
      {"id already running", 0,
       [](Fixture& f) {
         f.put(1, "a.bin", 10);
         f.put(1, "b.bin", 10);
         f.msg("fcancel", 1);
       },
       "Übertragung läuft bereits"},
      {"cancelled", 0,
       [](Fixture& f) {
         f.put(1, "a.bin", 10);
         f.chunk(1, "12345");
         f.msg("fcancel", 1);
         f.chunk(1, "12345");
       },
       "unbekannte Übertragung"},
  };
  for (const auto& c : cases) {
    Fixture f(c.maxFile);
    c.run(f);
    auto errs = f.answers("ferr");
    ASSERT_EQ(errs.size(), 1u) << c.what;
    EXPECT_EQ(errs[0].Text, c.text) << c.what;
    EXPECT_TRUE(f.answers("fdone").empty()) << c.what;
    EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Zwischenablage"})) << c.what;
  }
}

// The user's context as the receiver sees it: each action runs unless its
// turn is refused, and the temporary files that vanish while an action runs
// are noted as deleted in the user's name.
struct UserContext {
  fs::path dir;
  std::set<int> refuse;  // turns that fail without running
  int turns = 0;
  std::set<std::string> seen, goneAsUser;

  std::set<std::string> parts() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".part") out.insert(e.path().filename().string());
    return out;
  }
  base::Status run(const files::Receiver::Action& fn) {
    if (refuse.contains(++turns)) return base::Fail("kein Benutzer angemeldet");
    auto before = parts();
    auto st = fn();
    auto after = parts();
    seen.insert(after.begin(), after.end());
    for (const auto& p : before)
      if (!after.contains(p)) goneAsUser.insert(p);
    return st;
  }
};

// Every temporary file is deleted in the user's name, as it was created: the
// folder is the user's, and a link put in its place must not lead the
// agent's own rights elsewhere. Without the user's context the file stays.
TEST(Upload, TemporaryFilesAreDeletedAsTheUser) {
  struct Case {
    const char* what;
    std::set<int> refuse;
    std::function<void(std::unique_ptr<files::Receiver>&)> run;
    size_t left;  // temporary files that stay
  };
  const Case cases[] = {
      {"cancelled", {},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 10, false));
         ASSERT_TRUE(r->Write(1, "12345"));
         r->Cancel(1);
       },
       0},
      {"more data than announced", {},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 3, false));
         EXPECT_FALSE(r->Write(1, "1234"));
       },
       0},
      {"incomplete", {},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 10, false));
         ASSERT_TRUE(r->Write(1, "12345"));
         EXPECT_FALSE(r->End(1));
       },
       0},
      {"rename refused", {2},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 5, false));
         ASSERT_TRUE(r->Write(1, "12345"));
         EXPECT_FALSE(r->End(1));
       },
       0},
      {"session ends with two running", {},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 10, false));
         ASSERT_TRUE(r->Start(2, "b.bin", 10, false));
         r.reset();
       },
       0},
      {"user context gone for the delete", {2},
       [](auto& r) {
         ASSERT_TRUE(r->Start(1, "a.bin", 10, false));
         r->Cancel(1);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    UserContext user;
    user.dir = root.Path();
    user.refuse = c.refuse;
    auto r = std::make_unique<files::Receiver>();
    r->Exec = [&user](files::Receiver::Action fn) { return user.run(fn); };
    r->Dir = [&root]() -> base::Result<std::string> { return root.Path().string(); };
    c.run(r);
    r.reset();
    EXPECT_EQ(user.parts().size(), c.left);
    EXPECT_FALSE(user.seen.empty());
    std::set<std::string> deleted;
    for (const auto& p : user.seen)
      if (!user.parts().contains(p)) deleted.insert(p);
    EXPECT_EQ(deleted, user.goneAsUser);
    EXPECT_TRUE(fs::is_empty(root.Path()) || c.left > 0);
  }
}

TEST(Upload, NoLimitWithoutMaxFile) {
  Fixture f;
  f.put(1, "big.bin", int64_t{1} << 40);
  EXPECT_TRUE(f.answers("ferr").empty());
  f.msg("fcancel", 1);
  EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Zwischenablage"}));
}

TEST(Upload, TemporaryFileWhileRunningAndGoneAtSessionEnd) {
  Fixture f;
  f.put(1, "a.bin", 10);
  f.chunk(1, "12345");
  auto names = f.everything();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[1].starts_with("Desktop/.ambervolta-") && names[1].ends_with(".part")) << names[1];
  f.s.reset();  // the session ends with the upload unfinished
  EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Zwischenablage"}));
}

// What a hostile viewer may send: every upload lands in the incoming folder
// under a safe name, and no temporary file stays.
TEST(HostileViewer, NamesStayInsideTheIncomingFolder) {
  Fixture f;
  const char* names[] = {"../escape.txt",     "../../../../tmp/escape2.txt", "/etc/cron.d/x",
                         "..\\..\\win.ini",   "C:\\Windows\\evil.dll",       "file.txt:ads",
                         "trail. . .",        "\\\\?\\C:\\dev.txt",          "\\\\.\\COM1",
                         "..\u2215up.txt",    "\uff0e\uff0e\uff0fwide.txt",  "..",
                         "NUL",               "",                            "sub/../../x"};
  uint32_t id = 1;
  for (const char* n : names) {
    f.put(id, n, 2);
    f.chunk(id, "ok");
    f.msg("fend", id);
    id++;
  }
  EXPECT_TRUE(f.answers("ferr").empty());
  EXPECT_EQ(f.answers("fdone").size(), std::size(names));
  std::vector<std::string> want = {"Desktop",
                                   "Desktop/..\u2215up.txt",
                                   "Desktop/_COM1",
                                   "Desktop/_NUL",
                                   "Desktop/datei",
                                   "Desktop/datei (2)",
                                   "Desktop/dev.txt",
                                   "Desktop/escape.txt",
                                   "Desktop/escape2.txt",
                                   "Desktop/evil.dll",
                                   "Desktop/file.txt_ads",
                                   "Desktop/trail",
                                   "Desktop/win.ini",
                                   "Desktop/x",
                                   "Desktop/x (2)",
                                   "Desktop/\uff0e\uff0e\uff0fwide.txt",
                                   "Zwischenablage"};
  EXPECT_EQ(f.everything(), want);
}

TEST(HostileViewer, ThousandTransferIdsAndAChunkFlood) {
  Fixture f;
  for (uint32_t id = 1; id <= 1000; id++) f.put(id, "f" + std::to_string(id), 100);
  auto errs = f.answers("ferr");
  EXPECT_EQ(errs.size(), 996u);
  for (auto& e : errs) EXPECT_EQ(e.Text, "zu viele gleichzeitige Übertragungen");
  // One upload fails, then its chunks keep coming.
  f.chunk(1, std::string(101, 'x'));
  for (int i = 0; i < 500; i++) f.chunk(1, std::string(1000, 'y'));
  auto after = f.answers("ferr");
  ASSERT_EQ(after.size(), 996u + 501u);
  EXPECT_EQ(after[996].Text, "mehr Daten als angekündigt");
  for (size_t i = 997; i < after.size(); i++) ASSERT_EQ(after[i].Text, "unbekannte Übertragung");
  for (uint32_t id = 1; id <= 1000; id++) f.msg("fcancel", id);
  EXPECT_EQ(f.everything(), (std::vector<std::string>{"Desktop", "Zwischenablage"}));
  EXPECT_TRUE(f.s->acked.empty());
}

TEST(HostileViewer, ListingAndDownloadPaths) {
  Fixture f;
  std::vector<std::string> paths = {"..", "relative", f.incoming.string() + "/../..", "/tmp/./x", "//etc", "/etc/"};
  for (auto& p : paths) f.msg("ls", 0, p);
  ASSERT_TRUE(f.waitFor("ferr", paths.size()));
  for (auto& e : f.answers("ferr")) EXPECT_EQ(e.Text, "ungültiger Pfad") << e.Path;
  uint32_t id = 10;
  for (auto& p : paths) f.msg("fget", id++, p);
  ASSERT_TRUE(f.waitFor("ferr", 2 * paths.size()));
  auto errs = f.answers("ferr");
  for (size_t i = paths.size(); i < errs.size(); i++) EXPECT_EQ(errs[i].Text, "ungültiger Pfad");
  f.msg("fget", 99, f.incoming.string());
  ASSERT_TRUE(f.waitFor("ferr", 2 * paths.size() + 1));
  EXPECT_EQ(f.answers("ferr").back().Text, "keine reguläre Datei");
}

TEST(Listing, RootsAndTheFirst5000ByNameFoldersFirst) {
  Fixture f;
  f.msg("ls", 0, "");
  ASSERT_TRUE(f.waitFor("lsr"));
  auto roots = f.answers("lsr")[0];
  EXPECT_EQ(roots.Path, "");
  EXPECT_EQ(roots.Entries, (std::vector<protocol::Entry>{{"/", true, 0, 0}, {f.incoming.string(), true, 0, 0}}));

  auto big = f.root.Path() / "big";
  fs::create_directory(big);
  char name[16];
  for (int i = 0; i < 7000; i++) {
    std::snprintf(name, sizeof name, "e%04d", i);
    if (i % 3 == 0)
      fs::create_directory(big / name);
    else
      std::ofstream(big / name) << std::string(i % 10, 'z');
  }
  f.msg("ls", 0, big.string());
  ASSERT_TRUE(f.waitFor("lsr", 2));
  auto lsr = f.answers("lsr")[1];
  EXPECT_EQ(lsr.Path, big.string());
  ASSERT_EQ(lsr.Entries.size(), 5000u);
  // e0000 .. e4999, folders (every third) first.
  std::vector<std::string> dirs, plain;
  for (int i = 0; i < 5000; i++) {
    std::snprintf(name, sizeof name, "e%04d", i);
    (i % 3 == 0 ? dirs : plain).push_back(name);
  }
  for (size_t i = 0; i < 5000; i++) {
    const auto& e = lsr.Entries[i];
    bool isDir = i < dirs.size();
    ASSERT_EQ(e.Name, isDir ? dirs[i] : plain[i - dirs.size()]) << i;
    ASSERT_EQ(e.Dir, isDir) << e.Name;
    if (!isDir) {
      ASSERT_EQ(e.Size, std::stoi(e.Name.substr(1)) % 10) << e.Name;
    }
    ASSERT_GT(e.MTime, 1600000000) << e.Name;
  }
}

struct Download : ::testing::Test {
  Fixture f;
  std::vector<base::Duration> waits;
  void SetUp() override {
    // The stall timer lets its time pass at once.
    f.s->after = [this](const base::Context& c, base::Duration d) {
      waits.push_back(d);
      auto [ctx, cancel] = base::WithCancel(c);
      cancel();
      return std::pair{ctx, cancel};
    };
  }
  std::string file(const std::string& name, const std::string& data) {
    auto p = f.root.Path() / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
};

TEST_F(Download, StallWithoutAcknowledgements) {
  auto path = file("drei.bin", randomBytes(3 << 20));
  f.msg("fget", 4, path);
  ASSERT_TRUE(f.waitFor("ferr"));
  auto put = f.answers("fput");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Name, "drei.bin");
  EXPECT_EQ(put[0].Size, 3 << 20);
  auto chunks = f.chunksOf(4);
  EXPECT_EQ(chunks.size(), 22u);
  size_t total = 0;
  for (auto& c : chunks) total += c.size();
  EXPECT_EQ(total, 1081344u);
  EXPECT_EQ(f.answers("ferr")[0].Text, "Zeitüberschreitung");
  EXPECT_EQ(waits, (std::vector<base::Duration>{std::chrono::seconds(60)}));
  EXPECT_TRUE(f.answers("fend").empty());
}

TEST_F(Download, AcknowledgedDownloadCompletes) {
  std::string data = randomBytes(3 << 20, 9);
  auto path = file("ganz.bin", data);
  f.s->after = [](const base::Context& c, base::Duration d) { return base::WithTimeout(c, d); };
  f.msg("fget", 6, path);
  ASSERT_TRUE(f.waitFor("fput"));
  for (int64_t n = 49152; n <= static_cast<int64_t>(data.size()) + 49152; n += 49152 * 8) {
    protocol::Msg ack;
    ack.T = "fack";
    ack.ID = 6;
    ack.Size = std::min<int64_t>(n, data.size());
    // Spread the acknowledgements out: the queue holds 16.
    f.ws->WaitWritten([&](const std::vector<net::Message>& out) {
      int64_t sent = 0;
      for (auto& w : out)
        if (w.binary) sent += static_cast<int64_t>(w.data.size()) - 5;
      return sent >= ack.Size || sent >= static_cast<int64_t>(data.size());
    });
    f.s->handle(true, protocol::json::Encode(ack));
  }
  ASSERT_TRUE(f.waitFor("fend")) << f.answers().back().T;
  std::string got;
  for (auto& c : f.chunksOf(6)) got += c;
  EXPECT_EQ(got, data);
  EXPECT_EQ(f.answers("fend")[0].Size, static_cast<int64_t>(data.size()));
  EXPECT_TRUE(f.answers("ferr").empty());
}

TEST_F(Download, EmptyFileAndCancel) {
  auto empty = file("leer.txt", "");
  f.msg("fget", 1, empty);
  ASSERT_TRUE(f.waitFor("fend"));
  auto texts = f.ws->WrittenTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"t":"fput","id":1,"name":"leer.txt"})"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"t":"fend","id":1})"), texts.end());

  // A cancelled download ends without an answer at its next wait.
  f.s->after = [](const base::Context& c, base::Duration d) { return base::WithTimeout(c, d); };
  auto big = file("gross.bin", randomBytes(3 << 20));
  f.msg("fget", 2, big);
  ASSERT_TRUE(f.ws->WaitWritten([&](const std::vector<net::Message>& out) {
    return std::count_if(out.begin(), out.end(), [](const net::Message& m) { return m.binary; }) == 22;
  }));
  f.msg("fcancel", 2);
  {
    std::lock_guard lock(f.s->dlMu);
    EXPECT_TRUE(f.s->downloads.empty());
  }
  EXPECT_TRUE(f.answers("ferr").empty());
}

TEST(ClipboardUpload, BatchesBySeq) {
  Fixture f;
  auto clipPut = [&](uint32_t id, const std::string& name, uint32_t seq) {
    f.put(id, name, 1, true, seq);
    f.chunk(id, "x");
    f.msg("fend", id);
    return *f.desk->ClipboardFiles();
  };
  auto c = [&](const std::string& n) { return (f.clipboard / n).string(); };
  EXPECT_EQ(clipPut(1, "a.txt", 7), (std::vector<std::string>{c("a.txt")}));
  EXPECT_EQ(clipPut(2, "b.txt", 7), (std::vector<std::string>{c("a.txt"), c("b.txt")}));
  EXPECT_EQ(clipPut(3, "c.txt", 8), (std::vector<std::string>{c("c.txt")}));
  EXPECT_EQ(f.s->ignoreClip, f.desk->ClipboardSequence());
  auto done = f.answers("fdone");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[2].Clip);
  EXPECT_EQ(done[2].Path, c("c.txt"));
}

}  // namespace
