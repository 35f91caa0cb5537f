#include "netscan/parse.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.h"
#include "netscan/records.h"

namespace netscan {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Position of needle in hay from pos on, ignoring ASCII letter case.
size_t findNoCase(std::string_view hay, std::string_view needle, size_t pos = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = pos; i + needle.size() <= hay.size(); i++) {
    size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) k++;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

char32_t decodeUTF8(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (n == 1) return b(0);
  if (n == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (n == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

bool unicodeSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

uint16_t be16(std::string_view b, size_t i) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1]));
}

// With their final zero byte, hence the explicit length.
constexpr std::string_view kSysDescrOID("\x2B\x06\x01\x02\x01\x01\x01\x00", 8);
constexpr std::string_view kSysNameOID("\x2B\x06\x01\x02\x01\x01\x05\x00", 8);

}  // namespace

std::string clean(std::string_view text, size_t max) {
  std::string out;
  size_t chars = 0;
  bool pendingBlank = false;
  for (size_t i = 0; i < text.size() && chars < max;) {
    size_t n = base::UTF8Length(text, i);
    if (n == 0) {  // invalid byte: dropped
      i++;
      continue;
    }
    char32_t c = decodeUTF8(text, i, n);
    if (c < 0x20 || c == 0x7F || unicodeSpace(c)) {
      pendingBlank = !out.empty();
      i += n;
      continue;
    }
    if (pendingBlank) {
      out += ' ';
      pendingBlank = false;
      if (++chars == max) break;
    }
    out.append(text.substr(i, n));
    chars++;
    i += n;
  }
  return out;
}

bool hostLike(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (ParseIPv4(text)) return false;
  std::string l = lowerText(text);
  for (std::string_view bad : {"default", "unknown", "localhost", "example.com", "localhost.localdomain"})
    if (l == bad) return false;
  return true;
}

std::string guessVendor(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 59> kVendors{{
      {"brother", "Brother"},     {"hewlett", "HP"},          {"laserjet", "HP"},
      {"officejet", "HP"},        {"jetdirect", "HP"},        {"hp ", "HP"},
      {"canon", "Canon"},         {"epson", "Epson"},         {"ricoh", "Ricoh"},
      {"kyocera", "Kyocera"},     {"xerox", "Xerox"},         {"konica", "Konica Minolta"},
      {"lexmark", "Lexmark"},     {"samsung", "Samsung"},     {"oki ", "OKI"},
      {"sharp", "Sharp"},         {"synology", "Synology"},   {"diskstation", "Synology"},
      {"qnap", "QNAP"},           {"asustor", "Asustor"},     {"western digital", "Western Digital"},
      {"ubiquiti", "Ubiquiti"},   {"unifi", "Ubiquiti"},      {"edgeos", "Ubiquiti"},
      {"mikrotik", "MikroTik"},   {"routeros", "MikroTik"},   {"cisco", "Cisco"},
      {"netgear", "Netgear"},     {"tp-link", "TP-Link"},     {"d-link", "D-Link"},
      {"zyxel", "Zyxel"},         {"fritz", "AVM"},           {"avm", "AVM"},
      {"pfsense", "Netgate (pfSense)"}, {"opnsense", "OPNsense"}, {"sophos", "Sophos"},
      {"fortinet", "Fortinet"},   {"fortigate", "Fortinet"},  {"aruba", "Aruba"},
      {"juniper", "Juniper"},     {"lancom", "LANCOM"},       {"hikvision", "Hikvision"},
      {"dahua", "Dahua"},         {"axis ", "Axis"},          {"shelly", "Shelly"},
      {"tasmota", "Tasmota"},     {"sonos", "Sonos"},         {"philips hue", "Philips"},
      {"apple", "Apple"},         {"airport", "Apple"},       {"vmware", "VMware"},
      {"proxmox", "Proxmox"},     {"microsoft", "Microsoft"}, {"windows", "Microsoft"},
      {"eaton", "Eaton"},         {"apc ", "APC"},            {"dell", "Dell"},
      {"supermicro", "Supermicro"}, {"idrac", "Dell"},
  }};
  // The blank after the text lets "hp " match at its end.
  std::string prepared(1, ' ');
  prepared.append(lowerText(text)).append(1, ' ');
  for (const auto& [needle, vendor] : kVendors)
    if (prepared.find(needle) != std::string::npos) return std::string(vendor);
  return "";
}

std::string der(uint8_t tag, const std::vector<std::string>& parts) {
  std::string body;
  for (const auto& p : parts) body += p;
  std::string out(1, static_cast<char>(tag));
  size_t n = body.size();
  if (n < 128) {
    out += static_cast<char>(n);
  } else if (n < 256) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8 & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }
  return out + body;
}

std::optional<BERElement> berRead(std::string_view b) {
  if (b.size() < 2) return std::nullopt;
  BERElement e;
  e.tag = static_cast<uint8_t>(b[0]);
  size_t len = static_cast<unsigned char>(b[1]);
  size_t head = 2;
  if (len >= 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 2 || b.size() < 2 + n) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; i++) len = len << 8 | static_cast<unsigned char>(b[2 + i]);
    head += n;
  }
  if (len > b.size() - head) return std::nullopt;
  e.value = b.substr(head, len);
  e.rest = b.substr(head + len);
  return e;
}

std::string snmpRequest() {
  auto oid = [](std::string_view o) { return der(0x06, {std::string(o)}); };
  auto var = [&](std::string_view o) { return der(0x30, {oid(o), std::string("\x05\x00", 2)}); };
  auto integer = [](char v) { return der(0x02, {std::string(1, v)}); };
  std::string pdu = der(0xA0, {integer(1), integer(0), integer(0), der(0x30, {var(kSysDescrOID), var(kSysNameOID)})});
  return der(0x30, {integer(1), der(0x04, {"public"}), pdu});
}

SNMPAnswer parseSNMPResponse(std::string_view bytes) {
  auto msg = berRead(bytes);
  if (!msg) return {};
  std::string_view in = msg->value;
  for (int i = 0; i < 2; i++) {  // version, community
    auto e = berRead(in);
    if (!e) return {};
    in = e->rest;
  }
  auto pdu = berRead(in);
  if (!pdu || pdu->tag != 0xA2) return {};
  in = pdu->value;
  for (int i = 0; i < 3; i++) {  // request id, error status, error index
    auto e = berRead(in);
    if (!e) return {};
    in = e->rest;
  }
  auto list = berRead(in);
  if (!list) return {};
  SNMPAnswer out;
  for (std::string_view vars = list->value; !vars.empty();) {
    auto var = berRead(vars);
    if (!var) return {};
    vars = var->rest;
    auto oid = berRead(var->value);
    if (!oid) return {};
    auto value = berRead(oid->rest);
    if (!value) return {};
    if (value->tag != 0x04) continue;
    if (oid->value == kSysDescrOID) out.description = clean(value->value, 120);
    else if (oid->value == kSysNameOID) out.name = clean(value->value, 64);
  }
  return out;
}

std::string nbstatRequest() {
  std::string r("\x4E\x42\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  r += '\x20';
  r += "CK";
  r += std::string(30, 'A');
  r += std::string("\x00\x00\x21\x00\x01", 5);
  return r;
}

std::string parseNBStat(std::string_view b) {
  if (b.size() <= 56) return "";
  if ((static_cast<unsigned char>(b[3]) & 0x0F) != 0 || b[7] == 0) return "";
  size_t count = static_cast<unsigned char>(b[56]);
  for (size_t i = 0; i < count; i++) {
    size_t at = 57 + 18 * i;
    if (at + 18 > b.size()) break;
    std::string_view e = b.substr(at, 18);
    if (e[15] != 0 || (static_cast<unsigned char>(e[16]) & 0x80) != 0) continue;
    std::string_view name = e.substr(0, 15);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
    if (name.empty()) continue;
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return std::string(name);
  }
  return "";
}

std::string mdnsQuery(uint32_t a) {
  std::string q("\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  for (int shift = 0; shift < 32; shift += 8) {
    std::string label = std::to_string(a >> shift & 255);
    q += static_cast<char>(label.size());
    q += label;
  }
  for (std::string_view label : {"in-addr", "arpa"}) {
    q += static_cast<char>(label.size());
    q += label;
  }
  q += std::string("\x00\x00\x0C\x00\x01", 5);
  return q;
}

namespace {

// A DNS name at pos of a message, with compression pointers; advances pos
// past the name as it stands at pos. Loops and overlong names fail.
std::optional<std::string> dnsName(std::string_view msg, size_t& pos) {
  std::string name;
  size_t at = pos;
  bool jumped = false;
  for (int steps = 0; steps < 128; steps++) {
    if (at >= msg.size()) return std::nullopt;
    unsigned char len = static_cast<unsigned char>(msg[at]);
    if (len == 0) {
      if (!jumped) pos = at + 1;
      return name;
    }
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= msg.size()) return std::nullopt;
      size_t target = (len & 0x3F) << 8 | static_cast<unsigned char>(msg[at + 1]);
      if (!jumped) pos = at + 2;
      jumped = true;
      at = target;
      continue;
    }
    if ((len & 0xC0) != 0 || at + 1 + len > msg.size()) return std::nullopt;
    std::string_view label = msg.substr(at + 1, len);
    for (char c : label) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x21 || u == 0x7F || c == '.') return std::nullopt;
    }
    name.append(label);
    name += '.';
    if (name.size() > 255) return std::nullopt;
    at += 1 + len;
  }
  return std::nullopt;
}

}  // namespace

std::string parsePTRAnswer(std::string_view b) {
  if (b.size() < 12) return "";
  size_t questions = be16(b, 4), answers = be16(b, 6);
  size_t pos = 12;
  for (size_t i = 0; i < questions; i++) {
    if (!dnsName(b, pos) || pos + 4 > b.size()) return "";
    pos += 4;
  }
  for (size_t i = 0; i < answers; i++) {
    if (!dnsName(b, pos) || pos + 10 > b.size()) return "";
    uint16_t type = be16(b, pos);
    size_t rdlen = be16(b, pos + 8);
    pos += 10;
    if (rdlen > b.size() - pos) return "";
    if (type == 12) {
      size_t at = pos;
      auto name = dnsName(b.substr(0, pos + rdlen), at);
      if (!name || name->empty()) return "";
      // The name must be valid UTF-8 to be shown.
      for (size_t k = 0; k < name->size();) {
        size_t n = base::UTF8Length(*name, k);
        if (n == 0) return "";
        k += n;
      }
      return *name;
    }
    pos += rdlen;
  }
  return "";
}

std::string sshSoftware(std::string_view banner) {
  std::string_view line = banner.substr(0, banner.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 4) != "SSH-") return "";
  size_t second = line.find('-', 4);
  if (second == std::string_view::npos) return "";
  return clean(line.substr(second + 1), 60);
}

std::string rdpRequest() {
  return std::string("\x03\x00\x00\x13\x0E\xE0\x00\x00\x00\x00\x00\x01\x00\x08\x00\x03\x00\x00\x00", 19);
}

bool rdpNegotiated(std::string_view reply) { return reply.size() >= 19 && reply[11] == 0x02; }

std::string ssdpRequest() {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
}

SSDPAnswer parseSSDP(std::string_view d) {
  SSDPAnswer out;
  size_t pos = 0;
  while (pos <= d.size()) {
    size_t end = d.find("\r\n", pos);
    std::string_view line = d.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string key = lowerText(trimSpace(line.substr(0, colon)));
      std::string_view value = line.substr(colon + 1);
      if (key == "server") out.server = clean(value, 80);
      else if (key == "location") out.location = std::string(trimSpace(value));
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return out;
}

namespace {

// The text of the first element <tag>text</tag> whose text is 1 to 200
// characters without "<" once surrounding white space is dropped.
std::string elementText(std::string_view xml, std::string_view tag) {
  std::string open(1, '<'), close("</");  // appended, not added: GCC 12 warns wrongly on "<" + text
  open.append(tag).append(1, '>');
  close.append(tag).append(1, '>');
  for (size_t at = findNoCase(xml, open); at != std::string_view::npos; at = findNoCase(xml, open, at + 1)) {
    size_t start = at + open.size();
    size_t lt = xml.find('<', start);
    if (lt == std::string_view::npos) return "";
    if (findNoCase(xml.substr(lt, close.size()), close) != 0) continue;
    std::string_view text = trimSpace(xml.substr(start, lt - start));
    size_t chars = base::CodePoints(text);
    if (chars >= 1 && chars <= 200) return std::string(text);
  }
  return "";
}

}  // namespace

void parseUPnPDescription(std::string_view xml, upnpInfo& out) {
  out.Name = clean(elementText(xml, "friendlyName"), 64);
  out.Manufacturer = clean(elementText(xml, "manufacturer"), 64);
  out.Model = clean(elementText(xml, "modelName"), 64);
}

std::string HTTPAnswer::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && findNoCase(k, name) == 0) return v;
  return "";
}

std::optional<HTTPAnswer> parseHTTPResponse(std::string_view b, size_t maxBody) {
  size_t headEnd = b.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  std::string_view head = b.substr(0, headEnd);
  std::string_view rest = b.substr(headEnd + 4);
  size_t eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  if (status.substr(0, 5) != "HTTP/" || status.size() < 12 || status[8] != ' ') return std::nullopt;
  HTTPAnswer out;
  for (int i = 9; i < 12; i++) {
    if (!std::isdigit(static_cast<unsigned char>(status[i]))) return std::nullopt;
    out.status = out.status * 10 + (status[i] - '0');
  }
  constexpr size_t kMaxHeaders = 100;
  while (eol != std::string_view::npos && out.headers.size() < kMaxHeaders) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view line = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))), std::string(trimSpace(line.substr(colon + 1))));
  }
  if (lowerText(out.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
    while (out.body.size() < maxBody) {
      size_t le = rest.find("\r\n");
      if (le == std::string_view::npos) break;
      size_t size = 0;
      size_t digits = 0;
      for (char c : rest.substr(0, le)) {
        int v = std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : lower(c) - 'a' + 10) : -1;
        if (v < 0) break;
        if (++digits > 8) return out;  // no chunk is that large
        size = size << 4 | static_cast<size_t>(v);
      }
      if (digits == 0 || size == 0) break;
      rest.remove_prefix(le + 2);
      size_t take = std::min({size, rest.size(), maxBody - out.body.size()});
      out.body.append(rest.substr(0, take));
      if (take < size) break;
      rest.remove_prefix(take);
      if (rest.substr(0, 2) != "\r\n") break;
      rest.remove_prefix(2);
    }
  } else {
    out.body = std::string(rest.substr(0, maxBody));
  }
  return out;
}

std::string htmlTitle(std::string_view html) {
  for (size_t at = findNoCase(html, "<title"); at != std::string_view::npos; at = findNoCase(html, "<title", at + 1)) {
    size_t after = at + 6;
    if (after < html.size() && html[after] != '>' && !asciiSpace(html[after])) continue;
    size_t gt = html.find('>', after);
    if (gt == std::string_view::npos) return "";
    size_t close = findNoCase(html, "</title", gt + 1);
    if (close == std::string_view::npos) return "";
    return decodeEntities(html.substr(gt + 1, close - gt - 1));
  }
  return "";
}

std::string realmOf(std::string_view header) {
  size_t at = header.find("realm=");
  if (at == std::string_view::npos) return "";
  std::string_view v = header.substr(at + 6);
  v = v.substr(0, v.find(','));
  auto trimmable = [](char c) { return c == '"' || c == ' ' || c == '\t'; };
  while (!v.empty() && trimmable(v.front())) v.remove_prefix(1);
  while (!v.empty() && trimmable(v.back())) v.remove_suffix(1);
  return clean(v, 60);
}

identity mergeIdentity(const probeResults& r) {
  webInfo web;
  for (const auto& w : r.web) {
    for (auto field : {&webInfo::certName, &webInfo::certOrg, &webInfo::title, &webInfo::server, &webInfo::realm})
      if ((web.*field).empty()) web.*field = w.*field;
  }
  identity id;
  for (const std::string* n : std::initializer_list<const std::string*>{&r.snmp.name, &r.smb.Computer, &r.rdpName, &web.certName}) {
    if (hostLike(*n)) {
      id.Name = *n;
      break;
    }
  }
  if (id.Name.empty()) id.Name = r.upnp.Name;

  std::vector<std::string> parts;
  if (!r.smb.Computer.empty()) {
    std::string dom(trimSpace(r.smb.Domain + " " + r.smb.OS));
    if (!dom.empty()) parts.push_back("Windows-Netzwerk: " + dom);
  }
  if (!r.upnp.Manufacturer.empty()) parts.push_back(r.upnp.Manufacturer);
  if (std::string_view m = trimSpace(r.upnp.Model); !m.empty()) parts.push_back("UPnP: " + std::string(m));
  if (!r.snmp.description.empty()) parts.push_back("SNMP: " + r.snmp.description);
  if (std::string t = web.title.empty() ? web.realm : web.title; !t.empty()) parts.push_back("Web: " + t);
  if (!web.server.empty()) parts.push_back("Server: " + web.server);
  if (!r.ssh.empty()) parts.push_back("SSH: " + r.ssh);
  std::string info;
  for (size_t i = 0; i < parts.size(); i++) info += (i ? " \u00B7 " : "") + parts[i];
  id.Info = clean(info, 240);

  if (!r.upnp.Manufacturer.empty()) {
    id.Vendor = r.upnp.Manufacturer;
  } else {
    id.Vendor = guessVendor(r.snmp.description + " " + web.title + " " + web.realm + " " + web.server + " " + web.certOrg +
                            " " + r.upnp.Server + " " + r.upnp.Model + " " + id.Name);
  }
  return id;
}

}  // namespace netscan
