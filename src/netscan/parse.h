// The wire formats of the identification probes: the requests they send and
// the parsers of the answers. Every answer comes from the network and is
// read as hostile input: every length and offset is checked before use, and
// a malformed answer gives empty results. Bytes travel as std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netscan {

// ---- texts ----

// Drops invalid UTF-8, turns control characters into blanks, collapses white
// space, trims, and cuts to max characters.
std::string clean(std::string_view text, size_t max);
// A plausible host name: dot-separated labels of letters, digits and inner
// hyphens, 1 to 64 characters, not an IP address, not a placeholder name.
bool hostLike(std::string_view text);
// The device maker named in a text, from a fixed table; empty when none.
std::string guessVendor(std::string_view text);

// ---- BER/DER ----

std::string der(uint8_t tag, const std::vector<std::string>& parts);
struct BERElement {
  uint8_t tag = 0;
  std::string_view value;
  std::string_view rest;
};
std::optional<BERElement> berRead(std::string_view bytes);

// ---- SNMP ----

// The v2c GetRequest for sysDescr.0 and sysName.0 with the community "public".
std::string snmpRequest();
struct SNMPAnswer {
  std::string description;
  std::string name;
};
SNMPAnswer parseSNMPResponse(std::string_view bytes);

// ---- NetBIOS ----

std::string nbstatRequest();
std::string parseNBStat(std::string_view bytes);

// ---- multicast DNS ----

// The PTR query for the reverse name of an IPv4 address (id 0, no flags).
std::string mdnsQuery(uint32_t addr);
// The target of the first PTR record in the answer section, with a final
// dot; empty when there is none.
std::string parsePTRAnswer(std::string_view bytes);

// ---- SSH, RDP ----

// The software part of an SSH identification line, or empty.
std::string sshSoftware(std::string_view banner);
std::string rdpRequest();
bool rdpNegotiated(std::string_view reply);

// ---- SSDP, UPnP ----

std::string ssdpRequest();
struct SSDPAnswer {
  std::string server;
  std::string location;
};
SSDPAnswer parseSSDP(std::string_view datagram);
struct upnpInfo {
  std::string Name, Manufacturer, Model, Server;
};
// friendlyName, manufacturer and modelName of a device description.
void parseUPnPDescription(std::string_view xml, upnpInfo& out);

// ---- HTTP ----

struct HTTPAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first one, any letter case
};
// A response read up to the end of the connection (or a limit): the status
// line, the headers and the body (de-chunked), at most maxBody bytes of it.
std::optional<HTTPAnswer> parseHTTPResponse(std::string_view bytes, size_t maxBody);
// The text of the first title element, entities decoded (not yet cleaned).
std::string htmlTitle(std::string_view html);
std::string decodeEntities(std::string_view text);
// The realm of a Www-Authenticate header, or empty.
std::string realmOf(std::string_view header);

struct webInfo {
  std::string title, server, realm, certName, certOrg;
};

// ---- merging ----

struct identity {
  std::string Name, Vendor, Info;
  bool operator==(const identity&) const = default;
};
struct smbIdentity {
  std::string Computer, Domain, OS;
};
// The answers of all probes of one device; web in the order 80, 443, 8080.
struct probeResults {
  SNMPAnswer snmp;
  upnpInfo upnp;
  smbIdentity smb;
  std::string ssh;
  std::string rdpName;
  std::vector<webInfo> web;
};
identity mergeIdentity(const probeResults& r);

}  // namespace netscan
