#include <gtest/gtest.h>

#include "netscan/records.h"

namespace netscan {
namespace {

const char* kNotIPv4 = "ist kein gültiges IPv4-Netzwerk (Beispiel: 192.168.1.0/24)";
const char* kRefused = "dieses Netzwerk kann nicht gescannt werden";
const char* kTooLarge = "das Netzwerk ist zu groß – mindestens /20 (höchstens 4096 Adressen)";

TEST(ParseCIDR, AcceptsNetworksAndClearsHostBits) {
  struct Case {
    const char* text;
    const char* canonical;
    uint64_t count;
  } cases[] = {
      {" 192.168.1.77/24 \t", "192.168.1.0/24", 256},
      {"10.0.0.0/20", "10.0.0.0/20", 4096},
      {"10.0.15.255/20", "10.0.0.0/20", 4096},
      {"192.168.1.5/32", "192.168.1.5/32", 1},
      {"192.168.1.4/31", "192.168.1.4/31", 2},
      {"172.16.9.130/25", "172.16.9.128/25", 128},
  };
  for (const auto& c : cases) {
    auto r = ParseCIDR(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->prefix.Text(), c.canonical) << c.text;
    EXPECT_EQ(r->count, c.count) << c.text;
  }
}

TEST(ParseCIDR, RefusesWithTheTechniciansText) {
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"127.0.0.1/24", kRefused},
      {"224.0.0.0/24", kRefused},
      {"239.1.2.3/30", kRefused},
      {"0.0.0.0/24", kRefused},
      {"0.0.0.1/20", kRefused},  // host bits cleared first
      {"0.0.0.0/0", kRefused},   // refused before its size counts
      {"10.0.0.0/19", kTooLarge},
      {"10.0.0.0/8", kTooLarge},
      {"192.168.1.0", std::string("„192.168.1.0“ ") + kNotIPv4},
      {" router.local/24 ", std::string("„ router.local/24 “ ") + kNotIPv4},
      {"fd00::/120", std::string("„fd00::/120“ ") + kNotIPv4},
      {"::ffff:192.168.1.0/120", std::string("„::ffff:192.168.1.0/120“ ") + kNotIPv4},
      {"192.168.1.0-192.168.1.9", std::string("„192.168.1.0-192.168.1.9“ ") + kNotIPv4},
      {"192.168.1.0/33", std::string("„192.168.1.0/33“ ") + kNotIPv4},
      {"192.168.1.0/-1", std::string("„192.168.1.0/-1“ ") + kNotIPv4},
      {"192.168.1.0/", std::string("„192.168.1.0/“ ") + kNotIPv4},
      {"192.168.1.0/24/24", std::string("„192.168.1.0/24/24“ ") + kNotIPv4},
      {"192.168.001.0/24", std::string("„192.168.001.0/24“ ") + kNotIPv4},
      {"256.1.1.0/24", std::string("„256.1.1.0/24“ ") + kNotIPv4},
      {"", std::string("„“ ") + kNotIPv4},
  };
  for (const auto& c : cases) {
    auto r = ParseCIDR(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(NormalizeMAC, CanonicalFormOrEmpty) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"00-1a-2b-3c-4d-5e", "00:1A:2B:3C:4D:5E"},
      {" 00:1a:2b:3c:4d:5e ", "00:1A:2B:3C:4D:5E"},
      {"001a.2b3c.4d5e", "00:1A:2B:3C:4D:5E"},
      {"00:1a:2b:3c:4d:5e:6f:70", ""},  // 8 bytes
      {"00:1a:2b:3c:4d", ""},
      {"0:1a:2b:3c:4d:5e", ""},  // one-digit groups are the neighbour table's business
      {"00:1a:2b:3c:4d:5g", ""},
      {"00:1a:2b:3c:4d:5e:", ""},
      {"001a2b3c4d5e", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMAC(c.text), c.want) << c.text;
}

TEST(ScanRecords, EmptyListsAreWrittenAndEmptyTextsLeftOut) {
  ScanRun run;
  run.CIDR = "192.168.1.0/24";
  run.State = "running";
  EXPECT_EQ(EncodeScanRun(run), R"({"cidr":"192.168.1.0/24","state":"running","scanned":0,"total":0,"found":[]})");
  Target t;
  t.IP = "192.168.1.9";
  run.Found.push_back(t);
  EXPECT_EQ(EncodeScanRun(run),
            R"({"cidr":"192.168.1.0/24","state":"running","scanned":0,"total":0,"found":[{"ip":"192.168.1.9","ports":[],"windows":false}]})");
}

TEST(ScanRecords, RoundTripAndLetterCase) {
  ScanRun run{"10.0.0.0/24", "done", "fertig", "Anna", 10, 20, 254, 254, {}};
  run.Found.push_back(Target{"10.0.0.5", "pc.", {445, 3389}, true, "Microsoft", "Windows-Netzwerk: X", "00:11:22:33:44:55"});
  auto back = DecodeScanRun(EncodeScanRun(run));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, run);

  auto req = DecodeRequest(R"({"CIDR":"10.0.0.0/24","Ports":[80,0,70000]})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->CIDR, "10.0.0.0/24");
  EXPECT_EQ(req->Ports, (std::vector<int64_t>{80, 0, 70000}));
  EXPECT_FALSE(DecodeRequest(R"({"cidr":"10.0.0.0/24","ports":"80"})"));
}

TEST(DeployRecords, TooManyTargetsStillDecodeForTheLimitCheck) {
  std::string targets;
  for (int i = 0; i < 100; i++) targets += (i ? ",\"10.0.0." : "\"10.0.0.") + std::to_string(i) + "\"";
  auto req = DecodeDeployRequest(R"({"targets":[)" + targets + R"(],"username":"u","password":"p","command":"c"})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Targets.size(), kMaxDeployTargets + 1);
  DeployRun run{"running", "", 0, 0, {{"10.0.0.1", "running", ""}}};
  EXPECT_EQ(EncodeDeployRun(run), R"({"state":"running","results":[{"target":"10.0.0.1","state":"running"}]})");
}

}  // namespace
}  // namespace netscan
