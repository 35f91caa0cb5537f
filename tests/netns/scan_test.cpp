// Scans the test network of scannet.sh with the real operations, from the
// scanner's namespace: every device found and named as its server says,
// progress while probing, a /24 of 60 live hosts with bounded sockets, and
// the records of three networks exactly as scan_records.jsonl keeps them
// (what the scan reported there before it learnt from neighbour answers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "netscan/engine.h"

namespace netscan {
namespace {

using Clock = std::chrono::steady_clock;

struct Recorded {
  std::mutex mu;
  std::vector<ScanRun> reports;
  std::vector<double> at;  // seconds since the start
  size_t maxFDs = 0;
};

size_t openFDs() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    n++;
  return n;
}

ScanRun scanNetwork(const std::string& cidr, Recorded& rec) {
  ScanRun initial;
  initial.State = "running";
  initial.Message = "Suche nach Geräten im Netzwerk …";
  initial.Technician = "netns";
  initial.StartedAt = 1;
  auto start = Clock::now();
  // The descriptors are counted every few milliseconds while the scan runs.
  std::atomic<bool> done{false};
  std::jthread sampler([&] {
    while (!done) {
      size_t n = openFDs();
      {
        std::lock_guard lock(rec.mu);
        rec.maxFDs = std::max(rec.maxFDs, n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ScanRun run = Host().Scan(base::Context::Background(), Request{cidr, {}}, initial, [&](ScanRun r) {
    std::lock_guard lock(rec.mu);
    rec.at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    rec.reports.push_back(std::move(r));
  });
  done = true;
  return run;
}

void expectReports(const Recorded& rec, const ScanRun& run, int64_t total) {
  ASSERT_GE(rec.reports.size(), 3u);
  EXPECT_EQ(rec.reports.front().State, "running");
  EXPECT_EQ(rec.reports.front().Scanned, 0);
  EXPECT_EQ(rec.reports.front().Total, total);
  EXPECT_EQ(rec.reports.back(), run);
  int64_t last = 0;
  for (size_t i = 1; i + 1 < rec.reports.size(); i++) {
    EXPECT_EQ(rec.reports[i].State, "running");
    EXPECT_GE(rec.reports[i].Scanned, last);  // counts only grow
    last = rec.reports[i].Scanned;
  }
  std::printf("periodic reports at:");
  for (size_t i = 1; i + 1 < rec.at.size(); i++) std::printf(" %.2f", rec.at[i]);
  std::printf(" s; final at %.2f s\n", rec.at.back());
}

TEST(ScanNet, EveryDeviceFoundAndNamed) {
  Recorded rec;
  ScanRun run = scanNetwork("10.231.0.77/24", rec);
  EXPECT_EQ(run.State, "done");
  EXPECT_EQ(run.CIDR, "10.231.0.0/24");
  EXPECT_EQ(run.Scanned, 254);
  EXPECT_EQ(run.Message, "254 Adressen geprüft: 12 Gerät(e) antworten, davon 2 wahrscheinlich Windows.");
  expectReports(rec, run, 254);

  struct Want {
    std::string ip, hostname;
    std::vector<int> ports;
    bool windows;
    std::string vendor, info;
  } want[] = {
      {"10.231.0.1", "", {}, false, "", ""},  // the scanner itself
      {"10.231.0.10", "FILESRV", {445, 139}, true, "", "Windows-Netzwerk: FILESRV Windows 6.1 (Build 0)"},
      {"10.231.0.11", "sshhost.test.", {22}, false, "", "SSH: OpenSSH_9.2p1"},
      {"10.231.0.12", "", {80}, false, "", "Web: Ambervolta Testseite · Server: nginx/1.22.1"},
      {"10.231.0.13", "webhost.test", {443}, false, "Synology", "Web: Gesicherte Verwaltung & Status · Server: nginx/1.22.1"},
      {"10.231.0.14", "printer1.test", {}, false, "HP", "SNMP: HP LaserJet Pro M404dn"},
      {"10.231.0.15", "Ambervolta Router", {}, false, "Ambervolta Netz GmbH", "Ambervolta Netz GmbH · UPnP: AV Router 1"},
      {"10.231.0.16", "mdnshost.local.", {}, false, "", ""},
      {"10.231.0.17", "rdphost.test", {3389}, true, "", ""},
      {"10.231.0.20", "", {}, false, "", ""},
      {"10.231.0.21", "", {}, false, "", ""},
      {"10.231.0.22", "arponly.test.", {}, false, "", ""},  // only in the neighbour table
  };
  ASSERT_EQ(run.Found.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    const Target& t = run.Found[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.ip);
    EXPECT_EQ(t.IP, w.ip);
    EXPECT_EQ(t.Hostname, w.hostname);
    EXPECT_EQ(t.Ports, w.ports);
    EXPECT_EQ(t.Windows, w.windows);
    EXPECT_EQ(t.Vendor, w.vendor);
    EXPECT_EQ(t.Info, w.info);
    EXPECT_EQ(t.MAC, NormalizeMAC(t.MAC));
    EXPECT_FALSE(t.MAC.empty());
  }
  std::printf("%s\n", EncodeScanRun(run).c_str());
}

TEST(ScanNet, SixtyLiveHostsInASlash24WithBoundedSockets) {
  Recorded rec;
  ScanRun run = scanNetwork("10.232.0.0/24", rec);
  EXPECT_EQ(run.State, "done");
  expectReports(rec, run, 254);
  ASSERT_EQ(run.Found.size(), 61u);  // 60 and the scanner
  EXPECT_EQ(run.Found[0].IP, "10.232.0.1");
  for (int i = 10; i < 70; i++) EXPECT_EQ(run.Found[i - 9].IP, "10.232.0." + std::to_string(i));
  // The scan's sockets are bounded; a few more descriptors belong to the
  // process and the network runtime.
  EXPECT_LE(rec.maxFDs, static_cast<size_t>(ScanOps::Defaults().maxSockets + 64));
  std::printf("most open descriptors while scanning: %zu\n", rec.maxFDs);
}

// The expectation was recorded on this network with the scan that probed
// every address; the devices have fixed hardware addresses.
TEST(ScanNet, RecordsAsBefore) {
  std::ifstream in(SCAN_RECORDS);
  ASSERT_TRUE(in) << SCAN_RECORDS;
  int networks = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto want = DecodeScanRun(line);
    ASSERT_TRUE(want) << line;
    SCOPED_TRACE(want->CIDR);
    networks++;
    Recorded rec;
    ScanRun run = scanNetwork(want->CIDR, rec);
    EXPECT_EQ(run.State, want->State);
    EXPECT_EQ(run.Message, want->Message);
    EXPECT_EQ(run.Scanned, want->Scanned);
    EXPECT_EQ(run.Total, want->Total);
    ASSERT_EQ(run.Found.size(), want->Found.size());
    for (size_t i = 0; i < run.Found.size(); i++) EXPECT_EQ(run.Found[i], want->Found[i]) << i;
    std::printf("%s: %zu devices as before, final report at %.2f s\n", want->CIDR.c_str(), run.Found.size(),
                rec.at.back());
  }
  EXPECT_EQ(networks, 3);
}

}  // namespace
}  // namespace netscan
