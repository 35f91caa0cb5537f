// The parsers on answers captured from real servers (snmpd, nmbd, avahi,
// miniupnpd, nginx, Samba), and on every shortened copy of each.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "netscan/engine.h"
#include "netscan/parse.h"
#include "netscan/smb.h"

namespace netscan {
namespace {

std::string captured(const std::string& name) {
  std::ifstream in(std::string(AV_NETSCAN_CAPTURED) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Captured, EachServersAnswer) {
  auto snmp = parseSNMPResponse(captured("netscan_snmp/snmpd-sysdescr-sysname"));
  EXPECT_EQ(snmp.description, "HP LaserJet Pro M404dn");
  EXPECT_EQ(snmp.name, "printer1.test");
  EXPECT_EQ(parseNBStat(captured("netscan_nbstat/nmbd-node-status")), "FILESRV");
  EXPECT_EQ(parsePTRAnswer(captured("netscan_dns/avahi-reverse-ptr")), "mdnshost.local.");

  auto ssdp = parseSSDP(captured("netscan_ssdp/miniupnpd-msearch-answer"));
  EXPECT_EQ(ssdp.location, "http://10.231.0.15:5000/rootDesc.xml");
  EXPECT_NE(ssdp.server.find("MiniUPnPd/2.3.1"), std::string::npos);
  auto desc = parseHTTPResponse(captured("netscan_ssdp/miniupnpd-rootdesc"), 32768);
  ASSERT_TRUE(desc);
  upnpInfo u;
  parseUPnPDescription(desc->body, u);
  EXPECT_EQ(u.Name, "Ambervolta Router");
  EXPECT_EQ(u.Manufacturer, "Ambervolta Netz GmbH");
  EXPECT_EQ(u.Model, "AV Router 1");

  auto page = parseHTTPResponse(captured("netscan_http/nginx-title"), 32768);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Server"), "nginx/1.22.1");
  EXPECT_EQ(htmlTitle(page->body), "Ambervolta Testseite");

  std::string frame = captured("netscan_ntlm/samba-challenge");
  size_t length = 0;
  ASSERT_TRUE(smbFrameLength(frame, length));
  EXPECT_EQ(length + 4, frame.size());
  smbIdentity id;
  EXPECT_TRUE(parseNTLMChallenge(frame.substr(4), id));
  EXPECT_EQ(id.Computer, "FILESRV");  // Samba leaves the DNS computer name empty
  EXPECT_EQ(id.Domain, "FILESRV");    // a standalone server's own domain
  EXPECT_EQ(id.OS, "Windows 6.1 (Build 0)");

  Neighbors arp = parseNeighbors(captured("netscan_neighbors/proc-net-arp"));
  EXPECT_EQ(arp.size(), 8u);
  for (const auto& [ip, mac] : arp) EXPECT_EQ(ip.rfind("10.231.0.", 0), 0u) << ip;
}

TEST(Captured, ShortenedAnswersGiveNothingOrTheSame) {
  std::string snmp = captured("netscan_snmp/snmpd-sysdescr-sysname");
  for (size_t n = 0; n < snmp.size(); n++) {
    auto a = parseSNMPResponse(snmp.substr(0, n));
    EXPECT_EQ(a.description + a.name, "") << n;
  }
  std::string nb = captured("netscan_nbstat/nmbd-node-status");
  for (size_t n = 0; n < nb.size(); n++) {
    std::string got = parseNBStat(nb.substr(0, n));
    EXPECT_TRUE(got.empty() || got == "FILESRV") << n;
  }
  std::string ptr = captured("netscan_dns/avahi-reverse-ptr");
  for (size_t n = 0; n < ptr.size(); n++) EXPECT_EQ(parsePTRAnswer(ptr.substr(0, n)), "") << n;
  std::string ntlm = captured("netscan_ntlm/samba-challenge");
  for (size_t n = 0; n < ntlm.size(); n++) {
    smbIdentity id;
    parseNTLMChallenge(ntlm.substr(0, n), id);
    EXPECT_TRUE(id.Computer.empty() || id.Computer == "FILESRV") << n;
  }
}

}  // namespace
}  // namespace netscan
