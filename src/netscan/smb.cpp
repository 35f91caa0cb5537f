#include "netscan/smb.h"

#include <chrono>

#include "base/text.h"
#include "netscan/sock.h"

namespace netscan {

namespace {

void le16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void le32(std::string& b, uint32_t v) {
  le16(b, static_cast<uint16_t>(v & 0xFFFF));
  le16(b, static_cast<uint16_t>(v >> 16));
}
void le64(std::string& b, uint64_t v) {
  le32(b, static_cast<uint32_t>(v & 0xFFFFFFFF));
  le32(b, static_cast<uint32_t>(v >> 32));
}
uint16_t rd16(std::string_view b, size_t i) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8);
}
uint32_t rd32(std::string_view b, size_t i) { return rd16(b, i) | static_cast<uint32_t>(rd16(b, i + 2)) << 16; }

std::string header(uint16_t command, uint64_t messageId) {
  std::string h("\xFE\x53\x4D\x42", 4);
  le16(h, 64);         // structure size
  le16(h, 0);          // credit charge
  le32(h, 0);          // status
  le16(h, command);
  le16(h, 1);          // credits requested
  le32(h, 0);          // flags
  le32(h, 0);          // next command
  le64(h, messageId);
  le32(h, 0);          // process id
  le32(h, 0);          // tree id
  le64(h, 0);          // session id
  h += std::string(16, '\0');  // signature
  return h;
}

std::string frame(const std::string& message) {
  size_t n = message.size();
  std::string f(1, '\0');
  f += static_cast<char>(n >> 16 & 0xFF);
  f += static_cast<char>(n >> 8 & 0xFF);
  f += static_cast<char>(n & 0xFF);
  return f + message;
}

}  // namespace

std::string smbNegotiateRequest() {
  std::string m = header(0, 0);
  le16(m, 36);  // structure size
  le16(m, 1);   // dialect count
  le16(m, 1);   // security mode: signing enabled
  le16(m, 0);
  le32(m, 0);   // capabilities
  m += std::string(16, '\0');  // client GUID
  le64(m, 0);   // client start time
  le16(m, 0x0202);
  return frame(m);
}

std::string smbSessionSetupRequest(std::string_view token) {
  std::string m = header(1, 1);
  le16(m, 25);  // structure size
  m += '\0';    // flags
  m += '\x01';  // security mode
  le32(m, 0);   // capabilities
  le32(m, 0);   // channel
  le16(m, 88);  // security buffer offset
  le16(m, static_cast<uint16_t>(token.size()));
  le64(m, 0);   // previous session id
  m += token;
  return frame(m);
}

std::string ntlmNegotiate() {
  std::string ntlm("NTLMSSP\0", 8);
  le32(ntlm, 1);
  le32(ntlm, 0x02088205);
  ntlm += std::string(16, '\0');  // domain and workstation fields
  ntlm += std::string("\x0A\x00\x63\x45\x00\x00\x00\x0F", 8);
  std::string spnegoOID("\x06\x06\x2B\x06\x01\x05\x05\x02", 8);
  std::string ntlmOID("\x06\x0A\x2B\x06\x01\x04\x01\x82\x37\x02\x02\x0A", 12);
  std::string mechTypes = der(0xA0, {der(0x30, {ntlmOID})});
  std::string mechToken = der(0xA2, {der(0x04, {ntlm})});
  std::string negTokenInit = der(0xA0, {der(0x30, {mechTypes, mechToken})});
  return der(0x60, {spnegoOID, negTokenInit});
}

bool smbFrameLength(std::string_view h, size_t& length) {
  if (h.size() < 4) return false;
  length = static_cast<size_t>(static_cast<unsigned char>(h[1])) << 16 |
           static_cast<size_t>(static_cast<unsigned char>(h[2])) << 8 | static_cast<unsigned char>(h[3]);
  return length >= 64 && length <= 65536;
}

std::string utf16le(std::string_view b) {
  std::u16string units;
  for (size_t i = 0; i + 1 < b.size(); i += 2) units += static_cast<char16_t>(rd16(b, i));
  return base::Narrow16(units);
}

bool parseNTLMChallenge(std::string_view message, smbIdentity& out) {
  static constexpr std::string_view kSig("NTLMSSP\0\x02\0\0\0", 12);
  size_t at = message.find(kSig);
  if (at == std::string_view::npos || message.size() - at < 56) return false;
  std::string_view c = message.substr(at);
  uint32_t flags = rd32(c, 20);
  size_t infoLen = rd16(c, 40);
  size_t infoOff = rd32(c, 44);
  if (flags & 0x02000000) {
    out.OS = "Windows " + std::to_string(static_cast<unsigned char>(c[48])) + "." +
             std::to_string(static_cast<unsigned char>(c[49])) + " (Build " + std::to_string(rd16(c, 50)) + ")";
  }
  if (infoOff > c.size() || infoLen > c.size() - infoOff) return false;
  std::string_view info = c.substr(infoOff, infoLen);
  std::string netbios;
  while (info.size() >= 4) {
    uint16_t id = rd16(info, 0);
    size_t len = rd16(info, 2);
    if (id == 0 || len > info.size() - 4) break;
    std::string value = utf16le(info.substr(4, len));
    if (id == 3) out.Computer = value;
    else if (id == 2) out.Domain = value;
    else if (id == 1) netbios = value;
    info.remove_prefix(4 + len);
  }
  if (out.Computer.empty()) out.Computer = netbios;
  return !out.Computer.empty();
}

namespace {

bool readFrame(TCPConn& conn, std::string& message) {
  std::string head;
  size_t length = 0;
  if (!conn.ReadFull(head, 4) || !smbFrameLength(head, length)) return false;
  return conn.ReadFull(message, length);
}

}  // namespace

smbIdentity smbIdentify(const base::Context& ctx, const std::string& ip, uint16_t port) {
  auto conn = TCPConn::Dial(ctx, ip, port, deadlineWithin(ctx, std::chrono::seconds(2)));
  if (!conn) return {};
  std::string reply;
  if (!conn->Write(smbNegotiateRequest()) || !readFrame(*conn, reply) || reply.substr(0, 4) != "\xFE\x53\x4D\x42")
    return {};
  if (!conn->Write(smbSessionSetupRequest(ntlmNegotiate())) || !readFrame(*conn, reply)) return {};
  smbIdentity id;
  parseNTLMChallenge(reply, id);
  return id;
}

}  // namespace netscan
