#include <gtest/gtest.h>

#include "netscan/parse.h"

namespace netscan {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

const std::string kSysDescr = bytes({0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
const std::string kSysName = bytes({0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00});

std::string snmpAnswer(int pduTag, const std::string& descr, const std::string& name, int valueTag = 0x04) {
  auto var = [&](const std::string& oid, const std::string& v) {
    return der(0x30, {oid, der(static_cast<uint8_t>(valueTag), {v})});
  };
  std::string pdu = der(static_cast<uint8_t>(pduTag), {der(0x02, {"\x01"}), der(0x02, {std::string(1, '\0')}),
                                                       der(0x02, {std::string(1, '\0')}),
                                                       der(0x30, {var(kSysDescr, descr), var(kSysName, name)})});
  return der(0x30, {der(0x02, {"\x01"}), der(0x04, {"public"}), pdu});
}

TEST(SNMP, RequestIsTheFixed54Bytes) {
  std::string want = bytes({0x30, 0x34, 0x02, 0x01, 0x01, 0x04, 0x06, 0x70, 0x75, 0x62, 0x6C, 0x69, 0x63, 0xA0,
                            0x27, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x1C, 0x30, 0x0C,
                            0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00, 0x30, 0x0C,
                            0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00});
  EXPECT_EQ(snmpRequest(), want);
}

TEST(SNMP, ParsesDescriptionAndName) {
  auto a = parseSNMPResponse(snmpAnswer(0xA2, "HP LaserJet\r\nPro  M404", "printer1"));
  EXPECT_EQ(a.description, "HP LaserJet Pro M404");
  EXPECT_EQ(a.name, "printer1");
  // A long description takes the long length form and is cut to 120.
  auto b = parseSNMPResponse(snmpAnswer(0xA2, std::string(300, 'x'), "n"));
  EXPECT_EQ(b.description, std::string(120, 'x'));
}

TEST(SNMP, MalformedAnswersGiveNothing) {
  std::string good = snmpAnswer(0xA2, "descr", "name");
  for (size_t n = 0; n < good.size(); n++) {
    auto a = parseSNMPResponse(good.substr(0, n));
    EXPECT_EQ(a.description + a.name, "") << "cut at " << n;
  }
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"a request, not a response", snmpAnswer(0xA0, "descr", "name")},
      {"noSuchObject values", snmpAnswer(0xA2, "descr", "name", 0x80)},
      {"indefinite length", bytes({0x30, 0x80, 0x02, 0x01, 0x01})},
      {"three length bytes", bytes({0x30, 0x83, 0x00, 0x00, 0x05, 0x02, 0x01, 0x01})},
      {"length beyond the input", bytes({0x30, 0x82, 0xFF, 0xFF, 0x02, 0x01, 0x01})},
  };
  for (const auto& c : cases) {
    auto a = parseSNMPResponse(c.answer);
    EXPECT_EQ(a.description + a.name, "") << c.what;
  }
}

std::string nbstatAnswer(const std::vector<std::tuple<std::string, int, int>>& names, int rcode = 0, int answers = 1) {
  std::string a = bytes({0x4E, 0x42, 0x84, rcode, 0x00, 0x00, 0x00, answers, 0x00, 0x00, 0x00, 0x00, 0x20});
  a += "CK" + std::string(30, 'A');
  a += bytes({0x00, 0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00});
  a += static_cast<char>(names.size());
  for (const auto& [name, suffix, flags] : names) {
    std::string n = name;
    n.resize(15, ' ');
    a += n;
    a += static_cast<char>(suffix);
    a += static_cast<char>(flags);
    a += '\0';
  }
  return a + std::string(46, '\0');  // the statistics that follow
}

TEST(NetBIOS, RequestAndFirstUniqueWorkstationName) {
  std::string req = nbstatRequest();
  EXPECT_EQ(req.size(), 50u);
  EXPECT_EQ(req.substr(0, 2), "NB");
  EXPECT_EQ(req.substr(13, 32), "CK" + std::string(30, 'A'));

  struct Case {
    const char* what;
    std::string answer;
    std::string want;
  } cases[] = {
      {"group name skipped", nbstatAnswer({{"TESTGRP", 0x00, 0x80}, {"FILESRV", 0x00, 0x04}}), "FILESRV"},
      {"non-ASCII skipped", nbstatAnswer({{"B\xDCRO", 0x00, 0x04}, {"PC2", 0x00, 0x04}}), "PC2"},
      {"other suffixes skipped", nbstatAnswer({{"FILESRV", 0x20, 0x04}, {"FILESRV2", 0x00, 0x04}}), "FILESRV2"},
      {"zero-padded name", nbstatAnswer({{std::string("PC\0\0", 4), 0x00, 0x00}}), "PC"},
      {"blank name", nbstatAnswer({{"", 0x00, 0x00}}), ""},
      {"error result", nbstatAnswer({{"PC", 0x00, 0x00}}, 0x03), ""},
      {"no answer record", nbstatAnswer({{"PC", 0x00, 0x00}}, 0, 0), ""},
      {"count beyond the data", nbstatAnswer({{"PC", 0x00, 0x00}}).substr(0, 57 + 10), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNBStat(c.answer), c.want) << c.what;
  std::string claimsMore = nbstatAnswer({{"PC", 0x20, 0x00}});
  claimsMore[56] = static_cast<char>(200);  // more names than follow
  EXPECT_EQ(parseNBStat(claimsMore), "");
  EXPECT_EQ(parseNBStat(claimsMore.substr(0, 56)), "");
}

std::string ptrAnswer(const std::string& rdata) {
  std::string q = mdnsQuery(0xC0A80114);
  std::string a = q;
  a[2] = static_cast<char>(0x84);
  a[7] = 1;  // one answer
  a += bytes({0xC0, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0, 0, 0x00, 0x78});
  a += static_cast<char>(rdata.size() >> 8);
  a += static_cast<char>(rdata.size() & 255);
  return a + rdata;
}

TEST(MDNS, ReverseQueryAndPTRTarget) {
  std::string q = mdnsQuery(0xC0A80114);  // 192.168.1.20
  EXPECT_EQ(q.substr(0, 12), std::string(5, '\0') + "\x01" + std::string(6, '\0'));
  EXPECT_EQ(q.substr(12), "\x02" "20\x01" "1\x03" "168\x03" "192\x07" "in-addr\x04" "arpa" + bytes({0, 0, 12, 0, 1}));

  std::string host = "\x08mdnshost\x05local" + std::string(1, '\0');
  EXPECT_EQ(parsePTRAnswer(ptrAnswer(host)), "mdnshost.local.");
  // A compressed target pointing into the question.
  EXPECT_EQ(parsePTRAnswer(ptrAnswer("\x04host" + bytes({0xC0, 0x0C}))), "host.20.1.168.192.in-addr.arpa.");

  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"pointer loop", ptrAnswer(bytes({0xC0, 0x3A}))},
      {"label beyond the end", ptrAnswer("\x3F" "abc")},
      {"control character", ptrAnswer("\x03" "a\nb" + std::string(1, '\0'))},
      {"empty name", ptrAnswer(std::string(1, '\0'))},
      {"rdata beyond the end", ptrAnswer(host).substr(0, 60)},
      {"only a header", std::string(12, '\0')},
      {"short", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePTRAnswer(c.answer), "") << c.what;
  for (size_t n = 0; n < ptrAnswer(host).size(); n++) EXPECT_EQ(parsePTRAnswer(ptrAnswer(host).substr(0, n)), "");
}

TEST(Texts, CleanHostLikeAndVendor) {
  struct CleanCase {
    std::string in;
    size_t max;
    std::string want;
  } cleans[] = {
      {"  a\t\tb\r\nc  ", 80, "a b c"},
      {"x\x7Fy", 80, "x y"},
      {"ok\xFF\xFEyes", 80, "okyes"},
      {"Gr\xC3\xBC\xC3\x9F" "e", 4, "Grüß"},
      {"ab  cd", 3, "ab "},
      {"a\xC2\xA0" "b", 80, "a b"},
  };
  for (const auto& c : cleans) EXPECT_EQ(clean(c.in, c.max), c.want) << c.in;

  struct HostCase {
    const char* in;
    bool want;
  } hosts[] = {
      {"printer1", true},      {"filesrv.corp.example", true}, {"a-b.c1", true},
      {"-ab", false},          {"ab-", false},                 {"a..b", false},
      {"a.b.", false},         {"192.168.1.4", false},         {"localhost", false},
      {"LocalHost", false},    {"example.com", false},         {"localhost.localdomain", false},
      {"default", false},      {"unknown", false},             {"my printer", false},
      {"", false},             {"under_score", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(hostLike(h.in), h.want) << h.in;
  EXPECT_TRUE(hostLike(std::string(64, 'a')));
  EXPECT_FALSE(hostLike(std::string(65, 'a')));

  struct VendorCase {
    const char* in;
    const char* want;
  } vendors[] = {
      {"HP LaserJet Pro M404", "HP"},
      {"hp", "HP"},              // the blank after the text counts
      {"hpx", ""},               // "hp " needs its blank
      {"Brother HL-L2350DW", "Brother"},
      {"FRITZ!Box 7590", "AVM"},
      {"Linux nas 5.10 synology", "Synology"},
      {"Microsoft-IIS/10.0", "Microsoft"},
      {"Supermicro iDRAC", "Supermicro"},  // first table entry wins
      {"nothing known", ""},
  };
  for (const auto& v : vendors) EXPECT_EQ(guessVendor(v.in), v.want) << v.in;
}

TEST(SSHAndRDP, BannerSoftwareAndNegotiation) {
  struct Case {
    const char* banner;
    const char* want;
  } cases[] = {
      {"SSH-2.0-OpenSSH_9.6\r\n", "OpenSSH_9.6"},
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\nrest", "OpenSSH_9.2p1 Debian-2+deb12u3"},
      {"SSH-1.99-Cisco-1.25\n", "Cisco-1.25"},
      {"SSH-2.0\r\n", ""},
      {"HTTP/1.1 400 Bad Request\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sshSoftware(c.banner), c.want) << c.banner;
  EXPECT_EQ(rdpRequest().size(), 19u);
  std::string reply = bytes({0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00, 0x08, 0x00,
                             0x01, 0x00, 0x00, 0x00});
  EXPECT_TRUE(rdpNegotiated(reply));
  EXPECT_FALSE(rdpNegotiated(reply.substr(0, 18)));
  reply[11] = 0x03;  // negotiation failure
  EXPECT_FALSE(rdpNegotiated(reply));
}

TEST(SSDP, HeadersAndDescription) {
  EXPECT_EQ(ssdpRequest().size(), 94u);
  auto a = parseSSDP(
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1810\r\nLocation: http://10.0.0.5:8200/rootDesc.xml\r\n"
      "SERVER:  Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\nST: upnp:rootdevice\r\nlocation:http://10.0.0.5:1/x\r\n\r\n");
  EXPECT_EQ(a.server, "Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0");
  EXPECT_EQ(a.location, "http://10.0.0.5:1/x");  // later lines win
  EXPECT_EQ(parseSSDP("garbage without colon").location, "");

  upnpInfo u;
  parseUPnPDescription(
      "<root><device><FriendlyName>  Medien\n Server </FriendlyName><manufacturer>Justin Maggard</manufacturer>"
      "<modelName></modelName><modelName>MiniDLNA</modelName></device></root>",
      u);
  EXPECT_EQ(u.Name, "Medien Server");
  EXPECT_EQ(u.Manufacturer, "Justin Maggard");
  EXPECT_EQ(u.Model, "MiniDLNA");  // the empty element does not count
  upnpInfo v;
  parseUPnPDescription("<friendlyName>" + std::string(201, 'x') + "</friendlyName><manufacturer><b>x</b></manufacturer>", v);
  EXPECT_EQ(v.Name, "");
  EXPECT_EQ(v.Manufacturer, "");
}

TEST(HTTP, ResponseTitleAndRealm) {
  auto r = parseHTTPResponse(
      "HTTP/1.1 401 Unauthorized\r\nServer: nginx/1.22.1\r\nWWW-Authenticate: Basic realm=\"Drucker Verwaltung\", "
      "charset=\"UTF-8\"\r\nContent-Length: 5\r\n\r\nhello",
      32768);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->header("server"), "nginx/1.22.1");
  EXPECT_EQ(realmOf(r->header("Www-Authenticate")), "Drucker Verwaltung");
  EXPECT_EQ(r->body, "hello");

  auto chunked = parseHTTPResponse(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n<title\r\n4\r\n>Hi<\r\n7\r\n/title>\r\n0\r\n\r\n", 32768);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "<title>Hi</title>");
  auto huge = parseHTTPResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\nabc", 32768);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->body, "");
  auto cut = parseHTTPResponse("HTTP/1.0 200 OK\r\n\r\n" + std::string(40000, 'a'), 32768);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body.size(), 32768u);
  for (const char* bad : {"", "HTTP/1.1 200 OK\r\nServer: x\r\n", "SSH-2.0-x\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n"})
    EXPECT_FALSE(parseHTTPResponse(bad, 32768)) << bad;

  struct TitleCase {
    const char* html;
    const char* want;
  } titles[] = {
      {"<html><head><TITLE>Router\n Login</TITLE></head>", "Router\n Login"},
      {"<title lang=\"de\">B&uuml;ro &amp; Lager &#8211; &#x41;</title>", "Büro & Lager – A"},
      {"<titlebar>x</titlebar><title>real</title>", "real"},
      {"<title>a</title><title>b</title>", "a"},
      {"<title>unclosed", ""},
      {"&bogus; no title", ""},
  };
  for (const auto& t : titles) EXPECT_EQ(htmlTitle(t.html), t.want) << t.html;
  EXPECT_EQ(decodeEntities("&#0; &#xD800; &#99999999; &#x; &amp"), "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD &#x; &amp");

  // Every named reference of HTML, not only the common ones; names are
  // case-sensitive and need their ";".
  struct EntityCase {
    const char* text;
    const char* want;
  } entities[] = {
      {"B&uuml;ro &raquo; Status", "Büro » Status"},
      {"&laquo;Start&raquo; &bdquo;Netz&ldquo; &sbquo;x&lsquo;", "«Start» „Netz“ ‚x‘"},
      {"&AElig;&Afr;&zwj;&CounterClockwiseContourIntegral;", "Æ\xF0\x9D\x94\x84\u200D∳"},
      {"&NotEqualTilde; &fjlig;", "\u2242\u0338 fj"},  // two code points each
      {"&AMP; &amp; &Amp;", "& & &Amp;"},
      {"&Raquo; &RAQUO;", "&Raquo; &RAQUO;"},  // no such names
      {"AT&T &copy 2024 &copy2024 ?a=1&copy=2", "AT&T &copy 2024 &copy2024 ?a=1&copy=2"},
      {"&; &&amp; &unknownname; &#65;&lt", "&; && &unknownname; A&lt"},
      {"&CounterClockwiseContourIntegralX;", "&CounterClockwiseContourIntegralX;"},
  };
  for (const auto& e : entities) EXPECT_EQ(decodeEntities(e.text), e.want) << e.text;
  EXPECT_EQ(realmOf("Digest nonce=1"), "");
  EXPECT_EQ(realmOf("Basic realm=' x '"), "' x '");
}

TEST(Merge, NameVendorAndInfo) {
  {
    probeResults r;  // a printer speaking SNMP
    r.snmp = {"HP LaserJet Pro M404dn", "printer1"};
    EXPECT_EQ(mergeIdentity(r), (identity{"printer1", "HP", "SNMP: HP LaserJet Pro M404dn"}));
  }
  {
    probeResults r;  // a Windows computer on 445
    r.smb = {"pc7.corp.example", "CORP", "Windows 10.0 (Build 19045)"};
    EXPECT_EQ(mergeIdentity(r),
              (identity{"pc7.corp.example", "", "Windows-Netzwerk: CORP Windows 10.0 (Build 19045)"}));
  }
  {
    probeResults r;  // only a certificate for localhost, and a web page
    r.web = {webInfo{"Start", "nginx", "", "", ""}, webInfo{"", "", "", "localhost", "Acme"}};
    EXPECT_EQ(mergeIdentity(r), (identity{"", "", "Web: Start · Server: nginx"}));
  }
  {
    probeResults r;  // web fields merge independently; the realm stands in for a title
    r.web = {webInfo{"", "Apache", "Brother HL", "", ""}, webInfo{"", "lighttpd", "", "nas.example", "Synology Inc."}};
    r.ssh = "OpenSSH_9.6";
    EXPECT_EQ(mergeIdentity(r), (identity{"nas.example", "Brother", "Web: Brother HL · Server: Apache · SSH: OpenSSH_9.6"}));
  }
  {
    probeResults r;  // UPnP: the manufacturer is the vendor; the name is taken unchecked
    r.upnp = {"Wohnzimmer TV", "Samsung Electronics", " UE55 ", "Linux UPnP/1.0"};
    r.snmp = {"", "default"};
    EXPECT_EQ(mergeIdentity(r), (identity{"Wohnzimmer TV", "Samsung Electronics", "Samsung Electronics · UPnP: UE55"}));
  }
  EXPECT_EQ(mergeIdentity(probeResults{}), identity{});
}

}  // namespace
}  // namespace netscan
