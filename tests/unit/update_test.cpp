// Version comparison, the manifest's checks one by one, the status file, the
// two display lines, and the pipe's request lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "config_temp_folder.h"
#include "sign-release/sign.h"
#include "update/status.h"
#include "update/update.h"
#include "winsvc/pipe.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Version, ParseAndCompare) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", false},       {"1.2.0", "1.2", false},      {"1.10", "1.9", true},
      {"2", "1.99.99", true},        {"1.0.37-beta", "1.0.36", false}, {"1.0.37", "1.0.36-dev", true},
      {"1.0.37", "", true},          {"", "1.0.36", false},        {"01.0.37", "1.0.36", true},
      {"1.0.36", "1.0.36", false},   {"1.0.35", "1.0.36", false},  {"18446744073709551615", "1", true},
      {"18446744073709551616", "1", false}, {"1..2", "1", false},  {"1.2.", "1", false},
      {".1", "0", false},            {"+1", "0", false},           {" 1", "0", false},
      {"1 ", "0", false},            {"1.0.0.0.1", "1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::Newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
  EXPECT_EQ(update::parse("0.007.1"), (std::vector<uint64_t>{0, 7, 1}));
  EXPECT_FALSE(update::parse(""));
}

// What a manifest's version text may hold at all: short, and only the
// characters of a version (also of one that parse refuses).
TEST(Version, PlausibleTexts) {
  std::string longest = "1";
  while (longest.size() < update::kMaxVersion) longest += ".0";
  longest.resize(update::kMaxVersion);
  if (longest.back() == '.') longest.back() = '1';
  struct Case {
    std::string text;
    bool plausible;
  } cases[] = {
      {"1.0.37", true},        {"", true},           {"1.0.37-beta", true},   {"v1.0.37+build.5", true},
      {longest, true},         {longest + "0", false}, {std::string(6000, '9'), false},
      {"1.0.37\n", false},     {"1.0 37", false},    {"1.0.37\"", false},     {"1.0.\xc3\xa4", false},
      {std::string("1.0\0", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::plausibleVersion(c.text), c.plausible) << base::Quote(c.text);
  }
}

TEST(Verify, EachCheckHasItsOwnError) {
  auto keys = release::NewKeyPair();
  std::vector<uint8_t> key(keys.publicKey.begin(), keys.publicKey.end());
  std::string sha = release::SHA256Hex("release");
  auto good = [&] {
    return update::Info{"1.0.37", sha, release::Sign("ambervolta-agent", "1.0.37", sha, keys.secretKey), "/r"};
  };
  struct Case {
    const char* name;
    std::function<void(update::Info&, std::vector<uint8_t>&)> change;
    const char* error;  // empty: verifies
  };
  const Case cases[] = {
      {"good", [](auto&, auto&) {}, ""},
      {"no key", [](auto&, auto& k) { k.clear(); }, "update key not configured"},
      {"33-byte key", [](auto&, auto& k) { k.push_back(0); }, "update key not configured"},
      {"bad version first", [](auto& i, auto&) { i.Version = "1.0.37-beta"; i.SHA256 = "zz"; }, "invalid version"},
      {"signed version of 65 bytes", [&](auto& i, auto&) {
         i.Version = "1";
         while (i.Version.size() < 65) i.Version += ".0";  // 1.0.0…: a version, one byte too long
         i.Signature = release::Sign("ambervolta-agent", i.Version, i.SHA256, keys.secretKey);
       }, "invalid version"},
      {"signed version of 63 bytes", [&](auto& i, auto&) {
         i.Version = "2";
         while (i.Version.size() < 63) i.Version += ".0";
         i.Signature = release::Sign("ambervolta-agent", i.Version, i.SHA256, keys.secretKey);
       }, ""},
      {"sha256 not hex", [](auto& i, auto&) { i.SHA256[5] = 'g'; }, "invalid sha256"},
      {"sha256 of 31 bytes", [](auto& i, auto&) { i.SHA256.resize(62); }, "invalid sha256"},
      {"sha256 with a blank", [](auto& i, auto&) { i.SHA256[0] = ' '; }, "invalid sha256"},
      {"signature not Base64", [](auto& i, auto&) { i.Signature = "!!!!"; }, "invalid update signature"},
      {"signature URL-safe alphabet", [](auto& i, auto&) {
         for (char& c : i.Signature) c = c == '+' ? '-' : c == '/' ? '_' : c;
         if (i.Signature.find_first_of("-_") == std::string::npos) i.Signature[0] = '-';
       }, "invalid update signature"},
      {"signature with trailing data", [](auto& i, auto&) { i.Signature += "AAAA"; }, "invalid update signature"},
      {"another key", [&](auto&, auto& k) {
         auto other = release::NewKeyPair();
         k.assign(other.publicKey.begin(), other.publicKey.end());
       }, "invalid update signature"},
      {"upper-case sha256 signed in lower case", [](auto& i, auto&) {
         for (char& c : i.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }, ""},
      {"url is not signed", [](auto& i, auto&) { i.URL = "/elsewhere"; }, ""},
  };
  for (const Case& c : cases) {
    update::Info info = good();
    std::vector<uint8_t> k = key;
    c.change(info, k);
    auto st = update::Verify(update::kAgent, k, info);
    if (*c.error) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    }
  }
  EXPECT_EQ(update::signedMessage("ambervolta-agent", {"1.0.37", "ABcd", "", ""}), "ambervolta-agent\n1.0.37\nabcd");
}

TEST(Manifest, DecodesItsMembersAndIgnoresOthers) {
  auto i = update::decodeInfo(R"({"Version":"1.0.37","SHA256":"ab","signature":"s","url":"/u","extra":[1]})");
  ASSERT_TRUE(i) << i.error().message();
  EXPECT_EQ(i->Version, "1.0.37");
  EXPECT_EQ(i->SHA256, "ab");
  EXPECT_EQ(i->Signature, "s");
  EXPECT_EQ(i->URL, "/u");
  for (const char* bad : {"", "[]", "{\"version\":1}", "{\"version\":\"1\"", "null"}) {
    EXPECT_FALSE(update::decodeInfo(bad)) << bad;
  }
}

TEST(StatusFile, WritesThroughARenameAndRefusesLargeFiles) {
  TempFolder dir;
  std::string path = dir.File("update-status.json");
  update::SysTime t = std::chrono::sys_days(std::chrono::year(2026) / 3 / 7) + 14h + 5min + 9s + 120ms;
  update::Status s{"1.0.36", "failed", "1.0.37", t, "fetch: boom"};
  ASSERT_TRUE(update::WriteStatus(path, s));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"update-status.json"});  // no ".tmp" left
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(text, R"({"version":"1.0.36","state":"failed","latest":"1.0.37","checked_at":"2026-03-07T14:05:09.12Z","error":"fetch: boom"})");
  auto back = update::ReadStatus(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->CheckedAt, t);
  EXPECT_EQ(back->Error, "fetch: boom");

  ASSERT_TRUE(update::WriteStatus(path, {"1.0.36", "pending", "", std::nullopt, ""}));
  std::ifstream g(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), {}), R"({"version":"1.0.36","state":"pending"})");

  struct Size {
    size_t bytes;
    bool ok;
  };
  for (Size c : {Size{4096, true}, Size{4097, false}, Size{100000, false}}) {
    std::string body = R"({"version":"1.0.36","state":"current","latest":"1.0.36","error":")";
    body += std::string(c.bytes - body.size() - 2, 'e') + "\"}";
    ASSERT_EQ(body.size(), c.bytes);
    std::ofstream(path, std::ios::trunc) << body;
    auto r = update::ReadStatus(path);
    EXPECT_EQ(r.has_value(), c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "update status too large");
    }
  }
  EXPECT_FALSE(update::ReadStatus(dir.File("missing.json")));
  for (const char* bad : {"{\"version\":\"1\",\"checked_at\":\"yesterday\"}", "not json"}) {
    std::ofstream(path, std::ios::trunc) << bad;
    EXPECT_FALSE(update::ReadStatus(path)) << bad;
  }
}

TEST(StatusFile, TimesInRFC3339) {
  struct Case {
    const char* text;
    const char* normal;  // empty: refused
  };
  const Case cases[] = {
      {"2026-12-21T17:07:38Z", "2026-12-21T17:07:38Z"},
      {"2026-12-21T17:07:38.123456789Z", "2026-12-21T17:07:38.123456789Z"},
      {"2026-12-21T18:07:38.5+01:00", "2026-12-21T17:07:38.5Z"},
      {"2026-12-21T16:07:38-01:00", "2026-12-21T17:07:38Z"},
      {"2026-02-30T00:00:00Z", ""},
      {"2026-12-21 17:07:38Z", ""},
      {"2026-12-21T17:07:38", ""},
      {"2026-12-21T17:07:38.Z", ""},
      {"6430-03-07T14:05:09.12Z", ""},  // beyond the clock's range
      {"1600-01-01T00:00:00Z", ""},
  };
  for (const Case& c : cases) {
    auto t = update::parseTime(c.text);
    if (!*c.normal) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(update::formatTime(*t), c.normal);
    }
  }
}

TEST(StatusFile, ResumeKeepsOnlyAValidCurrentState) {
  update::SysTime t = std::chrono::system_clock::now();
  struct Case {
    update::Status previous;
    const char* state;
  };
  const Case cases[] = {
      {{"1.0.35", "current", "1.0.36", t, ""}, "current"},
      {{"1.0.36", "current", "1.0.35", t, ""}, "current"},
      {{"1.0.36", "current", "1.0.37", t, ""}, "pending"},  // a newer one was known
      {{"1.0.36", "current", "1.0.36", std::nullopt, ""}, "pending"},
      {{"1.0.36", "installing", "1.0.37", t, ""}, "pending"},
      {{"1.0.36", "failed", "1.0.36", t, "x"}, "pending"},
      {{}, "pending"},
  };
  for (const Case& c : cases) {
    auto r = update::Resume("1.0.36", c.previous);
    EXPECT_EQ(r.State, c.state) << c.previous.State << " " << c.previous.Latest;
    EXPECT_EQ(r.Version, "1.0.36");
    EXPECT_TRUE(r.Error.empty());
    if (r.State == std::string("current")) {
      EXPECT_EQ(r.Latest, "1.0.36");
      EXPECT_EQ(r.CheckedAt, t);
    } else {
      EXPECT_EQ(r.Latest, "");
      EXPECT_FALSE(r.CheckedAt);
    }
  }
}

TEST(StatusLines, EachStateInGerman) {
  update::SysTime t = std::chrono::sys_days(std::chrono::year(2026) / 3 / 7) + 14h + 5min + 59s;
  std::string err100 = "line one\nline two\r\n" + std::string(80, 'x');
  err100.resize(100, 'y');
  struct Case {
    update::Status s;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {{"1.0.36", "current", "1.0.36", t, ""}, "Version 1.0.36 – aktuell", "Zuletzt geprüft: 07.03. 14:05"},
      {{"1.0.36", "current", "1.0.36", std::nullopt, ""}, "Version 1.0.36 – aktuell", ""},
      {{"1.0.36", "checking", "", std::nullopt, ""}, "Version 1.0.36 – suche nach Updates …", ""},
      {{"1.0.36", "disabled", "", std::nullopt, ""}, "Version 1.0.36 – automatische Updates deaktiviert", ""},
      {{"1.0.36", "installing", "1.0.37", t, ""}, "Update auf 1.0.37 wird installiert …", "Installiert: Version 1.0.36"},
      {{"1.0.36", "pending", "", std::nullopt, ""}, "Version 1.0.36 – Update-Prüfung ausstehend", ""},
      {{"1.0.36", "weird", "", t, ""}, "Version 1.0.36 – Update-Prüfung ausstehend", ""},
      {{"1.0.36", "failed", "", t, "fetch: boom"}, "Version 1.0.36 – Update-Prüfung fehlgeschlagen",
       "Letzter Versuch: 07.03. 14:05 – fetch: boom"},
      {{"1.0.36", "failed", "", std::nullopt, "fetch: boom"}, "Version 1.0.36 – Update-Prüfung fehlgeschlagen", "fetch: boom"},
      {{"1.0.36", "failed", "", t, ""}, "Version 1.0.36 – Update-Prüfung fehlgeschlagen", "Letzter Versuch: 07.03. 14:05"},
      {{"1.0.36", "failed", "", std::nullopt, ""}, "Version 1.0.36 – Update-Prüfung fehlgeschlagen", ""},
  };
  for (const Case& c : cases) {
    auto [first, second] = update::Lines(c.s, update::UTCZone);
    EXPECT_EQ(first, c.first) << c.s.State;
    EXPECT_EQ(second, c.second) << c.s.State;
  }
  // An error with line breaks and 100 characters: one line, 79 and "…".
  auto [f, second] = update::Lines({"1.0.36", "failed", "", std::nullopt, err100}, update::UTCZone);
  EXPECT_EQ(second.find('\n'), std::string::npos);
  EXPECT_EQ(second, update::clean(err100, 80));
  EXPECT_EQ(second, "line one line two  " + std::string(60, 'x') + "…");
  // Versions from the file are cut too.
  EXPECT_EQ(update::Lines({std::string(40, '9'), "pending", "", std::nullopt, ""}, update::UTCZone).first,
            "Version " + std::string(31, '9') + "… – Update-Prüfung ausstehend");
  EXPECT_EQ(update::clean("  äöü\x7f\t ", 3), "äöü");
  EXPECT_EQ(update::clean("äöüß", 3), "äö…");
}

TEST(PipeLines, EachRequestItsReply) {
  TempFolder dir;
  auto [log, close] = winsvc::openLog(dir.File("service.log"));
  int sas = 0, checks = 0, restarts = 0;
  bool sasWorks = true, enabled = true, restartWorks = true;
  winsvc::PipeActions a{
      [&]() -> base::Status {
        sas++;
        if (!sasWorks) return base::Fail("SendSAS unavailable: sas.dll missing");
        return {};
      },
      [&] {
        checks++;
        return enabled;
      },
      [&]() -> base::Status {
        restarts++;
        if (!restartWorks) return base::Fail("AdjustTokenPrivileges: denied");
        return {};
      }};
  struct Case {
    std::string request;
    std::function<void()> setup;
    const char* reply;
    const char* logLine;  // empty: none
  };
  const Case cases[] = {
      {"sas\n", [] {}, "ok\n", "service: sas: Ctrl+Alt+Del sent"},
      {"sas\n", [&] { sasWorks = false; }, "error\n", "service: sas: SendSAS unavailable: sas.dll missing"},
      {"update\n", [] {}, "ok\n", "service: update: manual check requested"},
      {"update\n", [&] { enabled = false; }, "error\n", ""},
      {"restart\n", [] {}, "ok\n", "service: restart: Windows restart scheduled in 30 seconds"},
      {"restart\n", [&] { restartWorks = false; }, "error\n", "service: restart: AdjustTokenPrivileges: denied"},
      {"sas", [] {}, "error\n", "service: sas: unexpected request \"sas\""},
      {"SAS\n", [] {}, "error\n", "service: sas: unexpected request \"SAS\""},
      {"sas\n\n", [] {}, "error\n", "service: sas: unexpected request \"sas\""},
      {std::string(" ok\x01\"\n", 6), [] {}, "error\n", "service: sas: unexpected request \"ok\\x01\\\"\""},
      {"", [] {}, "error\n", "service: sas: unexpected request \"\""},
  };
  for (const Case& c : cases) {
    sasWorks = enabled = restartWorks = true;
    c.setup();
    std::ofstream(dir.File("service.log"), std::ios::trunc);
    EXPECT_EQ(winsvc::answerRequest(c.request, a, *log), c.reply) << base::Quote(c.request);
    std::ifstream f(dir.File("service.log"));
    std::string text((std::istreambuf_iterator<char>(f)), {});
    if (*c.logLine) {
      EXPECT_THAT(text, HasSubstr(c.logLine)) << base::Quote(c.request);
    } else {
      EXPECT_EQ(text, "") << base::Quote(c.request);
    }
  }
  EXPECT_EQ(sas, 2);  // only the two exact "sas\n" requests reached it
  close();
}

TEST(PipeLines, TheClientJudgesTheReply) {
  for (const char* reply : {"error\n", "ok", "ok\n\n", "OK\n", ""}) {
    auto st = winsvc::judgeReply(reply);
    ASSERT_FALSE(st) << reply;
    EXPECT_TRUE(base::Is(st.error(), winsvc::ErrRejected));
  }
  EXPECT_TRUE(winsvc::judgeReply("ok\n"));
  auto rejected = [](const std::string&) -> base::Status { return base::Fail(winsvc::ErrRejected); };
  auto down = [](const std::string&) -> base::Status { return base::Fail("connect to service: pipe not found"); };
  EXPECT_EQ(winsvc::requestWith(rejected, "update\n", "automatische Updates sind deaktiviert").error().message(),
            "automatische Updates sind deaktiviert");
  EXPECT_EQ(winsvc::requestWith(down, "update\n", "x").error().message(), "connect to service: pipe not found");
  std::string sent;
  EXPECT_TRUE(winsvc::requestWith([&](const std::string& r) -> base::Status { sent = r; return {}; }, "sas\n", "x"));
  EXPECT_EQ(sent, "sas\n");
}

}  // namespace
