// The updater against a dev server that serves each attack on the release:
// every refused case ends with its own error, the installed executable byte
// for byte unchanged and no download left beside it; releases that are not
// newer are not even downloaded; a correctly signed newer release replaces
// the executable, wherever a redirect takes the download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "config/private_file.h"
#include "hostile_http_server.h"
#include "update/update.h"
#include "update_fixture.h"
#include "winsvc/updater.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kFile = "/releases/agent.exe";

struct Refusal {
  const char* name;
  // Sets up the server for the test's key pair; returns nothing.
  std::function<void(UpdateTest&)> serve;
  const char* error;  // the whole error text, or its start when partial is set
  bool partial = false;
  bool fileRequested = true;  // whether the release file may be asked for at all
};

std::string manifestJSON(const std::string& version, const std::string& sha, const std::string& sig, const std::string& url) {
  boost::json::object o;
  if (!version.empty()) o["version"] = version;
  if (!sha.empty()) o["sha256"] = sha;
  if (!sig.empty()) o["signature"] = sig;
  if (!url.empty()) o["url"] = url;
  return boost::json::serialize(o);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void signedOffer(UpdateTest& t, const std::string& product, const std::string& signedVersion,
                 const std::string& servedVersion, const std::string& sha, const std::string& url,
                 const std::string& secret) {
  std::string sig = release::Sign(product, signedVersion, sha, secret);
  t.server->Releases().SetManifest(200, manifestJSON(servedVersion, sha, sig, url));
}

class Verification : public UpdateTest {};

TEST_F(Verification, EveryAttackIsRefusedAndLeavesTheInstalledExecutable) {
  const std::string shaB = release::SHA256Hex(UpdateTest::kB);
  const std::vector<Refusal> cases = {
      {"signature of another key",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, kFile, release::NewKeyPair().secretKey);
       },
       "download: invalid update signature", false, false},
      {"signature for another product",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-viewer", "1.0.37", "1.0.37", shaB, kFile, t.keys.secretKey);
       },
       "download: invalid update signature", false, false},
      {"signature over another version",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.38", shaB, kFile, t.keys.secretKey);
       },
       "download: invalid update signature", false, false},
      {"signature over another hash",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         std::string sig = release::Sign("ambervolta-agent", "1.0.37", release::SHA256Hex("other"), t.keys.secretKey);
         t.server->Releases().SetManifest(200, manifestJSON("1.0.37", shaB, sig, kFile));
       },
       "download: invalid update signature", false, false},
      {"signature cut to 63 bytes",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         auto sig = release::FromBase64(release::Sign("ambervolta-agent", "1.0.37", shaB, t.keys.secretKey));
         t.server->Releases().SetManifest(200, manifestJSON("1.0.37", shaB, release::Base64(sig->substr(0, 63)), kFile));
       },
       "download: invalid update signature", false, false},
      {"signature without Base64 padding",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         std::string sig = release::Sign("ambervolta-agent", "1.0.37", shaB, t.keys.secretKey);
         while (sig.back() == '=') sig.pop_back();
         t.server->Releases().SetManifest(200, manifestJSON("1.0.37", shaB, sig, kFile));
       },
       "download: invalid update signature", false, false},
      {"upper-case sha256 of another file",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", upper(release::SHA256Hex("another file")), kFile,
                     t.keys.secretKey);
       },
       "download: update checksum mismatch"},
      {"sha256 of 63 digits",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB.substr(1), kFile, t.keys.secretKey);
       },
       "download: invalid sha256", false, false},
      {"relative release url",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile("/releases/agent.exe", kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, "releases/agent.exe", t.keys.secretKey);
       },
       "download: invalid update url", false, false},
      {"release url with two slashes",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, "//127.0.0.1" + kFile, t.keys.secretKey);
       },
       "download: invalid update url", false, false},
      {"release url with scheme and host",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, t.server->Origin() + kFile, t.keys.secretKey);
       },
       "download: invalid update url", false, false},
      {"empty release url",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, "", t.keys.secretKey);
       },
       "download: invalid update url", false, false},
      {"body with another hash",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB + "x");
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, kFile, t.keys.secretKey);
       },
       "download: update checksum mismatch"},
      {"truncated body",
       [&](UpdateTest& t) {
         t.server->Releases().SetTruncated(kFile, kB.substr(0, 10), kB.size());
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, kFile, t.keys.secretKey);
       },
       "download: GET ", true},
      {"release answered 404",
       [&](UpdateTest& t) {
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, "/missing", t.keys.secretKey);
       },
       "download: update download: HTTP 404"},
      {"manifest not JSON",
       [&](UpdateTest& t) { t.server->Releases().SetManifest(200, "<html>update</html>"); }, "fetch: json", true,
       false},
      {"manifest without sha256",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         std::string sig = release::Sign("ambervolta-agent", "1.0.37", shaB, t.keys.secretKey);
         t.server->Releases().SetManifest(200, manifestJSON("1.0.37", "", sig, kFile));
       },
       "download: invalid sha256", false, false},
      {"manifest without signature",
       [&](UpdateTest& t) {
         t.server->Releases().SetFile(kFile, kB);
         t.server->Releases().SetManifest(200, manifestJSON("1.0.37", shaB, "", kFile));
       },
       "download: invalid update signature", false, false},
      {"manifest answered 500",
       [&](UpdateTest& t) { t.server->Releases().SetManifest(500, "{}"); }, "fetch: update check: HTTP 500", false,
       false},
      {"manifest cut off at 65536 bytes",
       [&](UpdateTest& t) {
         t.server->Releases().SetManifest(200, "{\"version\":\"1.0.37\",\"pad\":\"" + std::string(70000, 'x') + "\"}");
       },
       "fetch: json", true, false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder d;
    std::string exePath = d.File("ambervolta-agent.exe");
    writeAll(exePath, kA);
    server->Releases().SetFile(kFile, "");
    server->Releases().SetManifest(0, "");
    int before = server->Releases().Requests(kFile);
    c.serve(*this);
    winsvc::ServiceConfig cfg = config();
    cfg.ExePath = exePath;
    winsvc::updater u(cfg, log, d.File("update-status.json"));
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_FALSE(r) << "installed";
    if (c.partial) {
      EXPECT_THAT(r.error().message(), StartsWith(c.error));
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(readAll(exePath), kA) << "the installed executable changed";
    for (const std::string& name : d.Names()) {
      EXPECT_THAT(name, ::testing::AnyOf("ambervolta-agent.exe", "update-status.json")) << "left behind";
    }
    if (!c.fileRequested) {
      EXPECT_EQ(server->Releases().Requests(kFile), before) << "release asked for";
    }
    std::printf("refused: %-36s -> %s\n", c.name, r.error().message().c_str());
  }
}

TEST_F(Verification, AKeyOfTheWrongLengthDisablesUpdates) {
  offer("1.0.37", kB);
  // The build setting: anything but 44 Base64 characters of 32 bytes is no key.
  for (const char* text : {"", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==" /* 31 bytes */,
                           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" /* 36 bytes */}) {
    EXPECT_TRUE(winsvc::decodeUpdateKey(text).empty()) << text;
  }
  EXPECT_EQ(winsvc::decodeUpdateKey(release::Base64(keys.publicKey)).size(), 32u);

  winsvc::ServiceConfig cfg = config();
  cfg.UpdateKey = winsvc::decodeUpdateKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
  winsvc::updater u(cfg, log, dir.File("update-status.json"));
  EXPECT_FALSE(u.enabled());
  EXPECT_FALSE(u.checkNow());
  u.run(base::Context::Background(), [] { ADD_FAILURE() << "installed"; });
  auto s = update::ReadStatus(dir.File("update-status.json"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->State, "disabled");
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: disabled (no update key or server)"));
  EXPECT_EQ(server->Releases().Requests("/api/agent/latest"), 0);

  // A key of 31 bytes given to the download itself.
  std::vector<uint8_t> shortKey(keys.publicKey.begin(), keys.publicKey.end() - 1);
  update::Info info{"1.0.37", release::SHA256Hex(kB), release::Sign("ambervolta-agent", "1.0.37", release::SHA256Hex(kB), keys.secretKey), kFile};
  auto st = update::Download(update::kAgent, base::Context::Background(), server->Origin(), shortKey, info, dir.File("x.new"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "update key not configured");
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.new")));
}

// The error page of a refused release is not read: the answer ends at its
// header, however much the server would send.
TEST_F(Verification, ARefusedReleaseIsNotRead) {
  for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
    SCOPED_TRACE(status);
    HostileHTTPServer refusing(std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 100000000000\r\n\r\n", 'x');
    update::Info info{"1.0.37", release::SHA256Hex(kB),
                      release::Sign("ambervolta-agent", "1.0.37", release::SHA256Hex(kB), keys.secretKey), kFile};
    auto st = update::Download(update::kAgent, base::Context::Background(), refusing.origin(), key(), info,
                               dir.File("x.new"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "update download: HTTP " + std::string(status).substr(0, 3));
    EXPECT_LT(refusing.sent(), 32u << 20) << "the error page was read";
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.new")));
  }
}

// A version text no version could be is refused with the manifest, before
// the updater writes it into the status file or the log: the status file
// stays readable and the log lines short. The longest plausible version is
// still installed.
TEST_F(Verification, AnImplausibleVersionReachesNeitherStatusNorLog) {
  // "2.0.0…" of n bytes: a version, and newer than the running one.
  auto newer = [](size_t n) {
    std::string v = "2";
    while (v.size() < n) v += ".0";
    v.resize(n);
    if (v.back() == '.') v.back() = '1';
    return v;
  };
  const std::string longest = newer(update::kMaxVersion);
  struct Case {
    const char* name;
    std::string version;
    bool installs;
  } cases[] = {
      {"newer version of 6000 bytes", newer(6000), false},
      {"newer version of 65 bytes", newer(update::kMaxVersion + 1), false},
      {"version with a line break", "2.0\nservice: forged line", false},
      {"version with a quote", "2.0\"", false},
      {"newer version of 64 bytes", longest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(exe, kA);
    const size_t logBefore = serviceLog().size();
    offer(c.version, kB);
    const std::string statusPath = dir.File("update-status.json");
    ASSERT_TRUE(update::WriteStatus(statusPath, {"1.0.36", "checking", "", std::nullopt, ""}));
    winsvc::updater u(config(), log, statusPath);
    auto r = u.checkUpdate(base::Context::Background());
    auto s = update::ReadStatus(statusPath);
    ASSERT_TRUE(s) << s.error().message();
    std::string logged = serviceLog().substr(logBefore);
    if (c.installs) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(*r);
      EXPECT_EQ(s->Latest, c.version);
      EXPECT_THAT(logged, HasSubstr("update: downloading version " + c.version));
      continue;
    }
    ASSERT_FALSE(r) << "checked without error, installed: " << *r;
    EXPECT_EQ(r.error().message(), "fetch: update check: invalid version in manifest");
    EXPECT_EQ(s->State, "checking") << "written: " << s->Latest;
    EXPECT_EQ(readAll(exe), kA);
    EXPECT_THAT(logged, ::testing::Not(HasSubstr(c.version.substr(0, 8))));
  }
}

TEST_F(Verification, NoNewerVersionIsCurrentWithoutDownload) {
  for (std::string version : {"1.0.35", "1.0.36", "1.0.36.0", "", "1.0.37-beta", "v1.0.37"}) {
    SCOPED_TRACE(version);
    // Signed with another key: a release that is not newer is not even verified.
    server->Releases().SetFile(kFile, kB);
    server->Releases().SetManifest(200, manifestJSON(version, release::SHA256Hex(kB), "AAAA", kFile));
    int before = server->Releases().Requests(kFile);
    winsvc::updater u(config(), log, dir.File("update-status.json"));
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r);
    auto s = update::ReadStatus(dir.File("update-status.json"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->State, "current");
    EXPECT_EQ(s->Latest, "1.0.36");
    EXPECT_TRUE(s->CheckedAt.has_value());
    EXPECT_EQ(readAll(exe), kA);
    EXPECT_EQ(server->Releases().Requests(kFile), before);
  }
  EXPECT_THAT(serviceLog(), HasSubstr("service: update: already up to date"));
}

TEST_F(Verification, ANewerSignedReleaseReplacesTheExecutable) {
  struct Case {
    const char* name;
    std::function<void(UpdateTest&, devserver::Server& other)> serve;
  };
  auto other = startServer("127.0.0.2");  // another host on loopback
  ASSERT_TRUE(other);
  const std::string shaB = release::SHA256Hex(kB);
  const std::vector<Case> cases = {
      {"plain", [](UpdateTest& t, devserver::Server&) { t.offer("1.0.37", kB); }},
      {"upper-case sha256",
       [&](UpdateTest& t, devserver::Server&) {
         t.server->Releases().SetFile(kFile, kB);
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", upper(shaB), kFile, t.keys.secretKey);
       }},
      {"release redirected to another host",
       [&](UpdateTest& t, devserver::Server& o) {
         o.Releases().SetFile("/cdn/b.exe", kB);
         t.server->Releases().SetRedirect(kFile, o.Origin() + "/cdn/b.exe");
         signedOffer(t, "ambervolta-agent", "1.0.37", "1.0.37", shaB, kFile, t.keys.secretKey);
       }},
      {"manifest redirected",
       [&](UpdateTest& t, devserver::Server& o) {
         t.server->Releases().SetFile(kFile, kB);
         o.Releases().SetManifest(200, release::Manifest("ambervolta-agent", "1.0.37", shaB, kFile, t.keys.secretKey));
         t.server->Releases().SetRedirect("/api/agent/latest", o.Origin() + "/api/agent/latest", 307);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(exe, kA);
    c.serve(*this, *other);
    winsvc::updater u(config(), log, dir.File("update-status.json"));
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(readAll(exe), kB);
    EXPECT_EQ(readAll(exe + ".old"), kA);
    EXPECT_FALSE(std::filesystem::exists(exe + ".new"));
    auto s = update::ReadStatus(dir.File("update-status.json"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->State, "installing");
    EXPECT_EQ(s->Latest, "1.0.37");
    server->Releases().SetFile(kFile, "");
  }
  // Where a redirect takes the file, the signed hash still decides.
  writeAll(exe, kA);
  other->Releases().SetFile("/cdn/b.exe", kB + "tampered");
  server->Releases().SetRedirect(kFile, other->Origin() + "/cdn/b.exe");
  signedOffer(*this, "ambervolta-agent", "1.0.37", "1.0.37", shaB, kFile, keys.secretKey);
  winsvc::updater u(config(), log, dir.File("update-status.json"));
  auto r = u.checkUpdate(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download: update checksum mismatch");
  EXPECT_EQ(readAll(exe), kA);
  EXPECT_FALSE(std::filesystem::exists(exe + ".new"));
}

TEST_F(Verification, AFailedReplacementKeepsOrRestoresTheOldExecutable) {
  offer("1.0.37", kB);
  {
    // Renaming the running executable fails: it stays, the download goes.
    winsvc::updater u(config(), log, dir.File("update-status.json"));
    u.setRename([](const std::string& from, const std::string&) -> base::Status {
      return base::Fail("rename " + from + ": access denied");
    });
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("rename running executable: rename "));
    EXPECT_EQ(readAll(exe), kA);
    EXPECT_FALSE(std::filesystem::exists(exe + ".new"));
  }
  {
    // Moving the new one in place fails: the old one is moved back.
    winsvc::updater u(config(), log, dir.File("update-status.json"));
    u.setRename([this](const std::string& from, const std::string& to) -> base::Status {
      if (from == exe + ".new") return base::Fail("rename: disk full");
      return config::renameReplace(from, to);
    });
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "install new executable: rename: disk full");
    EXPECT_EQ(readAll(exe), kA);
  }
  {
    // And when moving back fails too, that is logged.
    winsvc::updater u(config(), log, dir.File("update-status.json"));
    u.setRename([this](const std::string& from, const std::string& to) -> base::Status {
      if (from == exe) return config::renameReplace(from, to);
      return base::Fail("rename: disk gone");
    });
    auto r = u.checkUpdate(base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "install new executable: rename: disk gone");
    EXPECT_THAT(serviceLog(), HasSubstr("service: update: rollback failed: rename: disk gone"));
  }
}

}  // namespace
