#include <gtest/gtest.h>

#include "netscan/smb.h"

namespace netscan {
namespace {

void le16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void le32(std::string& b, uint32_t v) {
  le16(b, static_cast<uint16_t>(v));
  le16(b, static_cast<uint16_t>(v >> 16));
}
std::string u16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) le16(out, c);
  return out;
}
std::string av(uint16_t id, const std::string& value) {
  std::string e;
  le16(e, id);
  le16(e, static_cast<uint16_t>(value.size()));
  return e + value;
}

// An NTLM CHALLENGE behind some SMB2 header bytes, as a server sends it.
std::string challenge(const std::string& info, uint32_t flags, int major, int minor, uint16_t build,
                      int32_t infoOffsetDelta = 0) {
  std::string c("NTLMSSP\0", 8);
  le32(c, 2);
  le16(c, 0), le16(c, 0), le32(c, 56);  // target name fields
  le32(c, flags);
  c += std::string(8, 'C');  // server challenge
  c += std::string(8, '\0');
  le16(c, static_cast<uint16_t>(info.size()));
  le16(c, static_cast<uint16_t>(info.size()));
  le32(c, static_cast<uint32_t>(56 + infoOffsetDelta));
  c += static_cast<char>(major);
  c += static_cast<char>(minor);
  le16(c, build);
  c += std::string("\0\0\0\x0F", 4);
  return std::string(64 + 8, 'S') + c + info;
}

TEST(SMB, RequestsAreTheFixedFrames) {
  std::string neg = smbNegotiateRequest();
  ASSERT_EQ(neg.size(), 106u);
  EXPECT_EQ(neg.substr(0, 8), std::string("\x00\x00\x00\x66\xFE\x53\x4D\x42", 8));
  EXPECT_EQ(neg.substr(4 + 64, 2), std::string("\x24\x00", 2));  // structure size 36
  EXPECT_EQ(neg.substr(104), std::string("\x02\x02", 2));        // the one dialect

  std::string token = ntlmNegotiate();
  ASSERT_EQ(token.size(), 74u);
  EXPECT_EQ(token.substr(0, 10), std::string("\x60\x48\x06\x06\x2B\x06\x01\x05\x05\x02", 10));
  std::string ntlm = token.substr(34);
  EXPECT_EQ(ntlm.substr(0, 16), std::string("NTLMSSP\0\x01\0\0\0\x05\x82\x08\x02", 16));
  EXPECT_EQ(ntlm.substr(32), std::string("\x0A\x00\x63\x45\x00\x00\x00\x0F", 8));
  // Nothing that could be a user name or a password: both fields are empty.
  EXPECT_EQ(ntlm.substr(16, 16), std::string(16, '\0'));

  std::string setup = smbSessionSetupRequest(token);
  ASSERT_EQ(setup.size(), 166u);
  EXPECT_EQ(setup.substr(0, 4), std::string("\x00\x00\x00\xA2", 4));
  EXPECT_EQ(setup[4 + 12], 1);                                   // SESSION_SETUP
  EXPECT_EQ(setup[4 + 24], 1);                                   // message id 1
  EXPECT_EQ(setup.substr(4 + 64 + 12, 4), std::string("\x58\x00\x4A\x00", 4));  // offset 88, length 74
  EXPECT_EQ(setup.substr(4 + 88), token);
}

TEST(SMB, FrameLengthBounds) {
  struct Case {
    std::string header;
    bool ok;
    size_t length;
  } cases[] = {
      {std::string("\x00\x00\x00\x40", 4), true, 64},
      {std::string("\x00\x01\x00\x00", 4), true, 65536},
      {std::string("\x00\x00\x00\x3F", 4), false, 63},
      {std::string("\x00\x01\x00\x01", 4), false, 65537},
      {std::string("\x00\x00", 2), false, 0},
  };
  for (const auto& c : cases) {
    size_t n = 0;
    EXPECT_EQ(smbFrameLength(c.header, n), c.ok);
    if (c.header.size() == 4) {
      EXPECT_EQ(n, c.length);
    }
  }
}

TEST(NTLM, TargetInfoNamesAndVersion) {
  std::string names = av(2, u16(u"CORP")) + av(1, u16(u"PC7")) + av(3, u16(u"pc7.corp.example")) + av(0, "");
  smbIdentity id;
  EXPECT_TRUE(parseNTLMChallenge(challenge(names, 0x02000000, 10, 0, 19045), id));
  EXPECT_EQ(id.Computer, "pc7.corp.example");
  EXPECT_EQ(id.Domain, "CORP");
  EXPECT_EQ(id.OS, "Windows 10.0 (Build 19045)");

  smbIdentity netbiosOnly;  // no DNS name: the NetBIOS one; no version flag: no OS
  EXPECT_TRUE(parseNTLMChallenge(challenge(av(1, u16(u"FILESRV")) + av(2, u16(u"WORKGROUP")), 0, 6, 1, 0), netbiosOnly));
  EXPECT_EQ(netbiosOnly.Computer, "FILESRV");
  EXPECT_EQ(netbiosOnly.Domain, "WORKGROUP");
  EXPECT_EQ(netbiosOnly.OS, "");

  smbIdentity beyond;  // target info reaching past the frame: only the version
  EXPECT_FALSE(parseNTLMChallenge(challenge(names, 0x02000000, 10, 0, 0x4563, 100), beyond));
  EXPECT_EQ(beyond.OS, "Windows 10.0 (Build 17763)");
  EXPECT_EQ(beyond.Computer, "");

  smbIdentity stops;  // an entry longer than what is left ends the walk
  std::string cutEntry = av(1, u16(u"PC")) + std::string("\x03\x00\xFF\x00zz", 6);
  EXPECT_TRUE(parseNTLMChallenge(challenge(cutEntry, 0, 0, 0, 0), stops));
  EXPECT_EQ(stops.Computer, "PC");

  smbIdentity none;
  EXPECT_FALSE(parseNTLMChallenge(challenge(names, 0, 0, 0, 0).substr(0, 72 + 55), none));  // too short after the signature
  EXPECT_FALSE(parseNTLMChallenge(std::string("\xFF\x53\x4D\x42rest", 8), none));
  std::string type3 = challenge(names, 0, 0, 0, 0);
  type3[72 + 8] = 3;
  EXPECT_FALSE(parseNTLMChallenge(type3, none));
}

TEST(NTLM, UTF16Text) {
  EXPECT_EQ(utf16le(u16(u"B\u00FCro")), "B\xC3\xBCro");
  EXPECT_EQ(utf16le(u16(u"\U0001F600")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16le(std::string("\x00\xD8\x41\x00", 4)), "\xEF\xBF\xBD" "A");  // lone surrogate
  EXPECT_EQ(utf16le(std::string("A\0B", 3)), "A");                               // odd last byte
}

}  // namespace
}  // namespace netscan
