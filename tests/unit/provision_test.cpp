// The provisioned installer's trailer, the server origin rule, and the
// initial host password hash it may carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config_temp_folder.h"
#include "password/password.h"
#include "provision/provision.h"

namespace {

// Checks the installer trailer and the values it carries, without a server. provision::Read finds
// a payload at the end of a file, provision::Trailer writes one, and HTTPSOrigin and
// PrivateTransport judge addresses. Seen from the end, the layout is a 16-byte magic, a 4-byte
// big-endian length and JSON of that length; installer() builds such files for Read. The password
// hash in the payload is tested for its form and then for being saved only where none exists yet.
// kHash is the well-formed sample the tests share.
const std::string kHash = "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
                          "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI";
// Read keeps two failures apart: kNone when the file does not end in the magic with room for a
// length before it, and kInvalid when both are there but the length or the payload is refused.
const std::string kNone = "keine Mandantenzuordnung im Installer";
const std::string kInvalid = "ungültige Mandantenzuordnung im Installer";

std::string be32(uint32_t n) {
  // The braces list four characters, so zero bytes stay in the string: 41 becomes 00 00 00 29 in
  // hex, highest byte first.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// An installer file: some program bytes, the payload, its length and the magic.
std::string installer(const std::string& payload) {
  return "MZ\x90\x00 program bytes" + payload + be32(static_cast<uint32_t>(payload.size())) + "AMBERVOLTA-PROV1";
}

TEST(ProvisionTrailer, ReadTable) {
  const std::string ok = R"({"server":"https://h.example","key":"k1"})";
  std::string big = R"({"server":"https://h.example","key":"k1"})";
  // ok is 41 bytes long, so 4055 spaces go in after the opening brace, where JSON allows them. The
  // 4097-byte row puts 4056 spaces in front of the same text, so only its length can be the reason
  // for the refusal.
  big.insert(1, std::string(4096 - big.size(), ' '));  // exactly the largest payload
  // Two rows probe the length against the file: 44 asks for one byte more than the 43 in front of
  // the length field, and 2^32-1 would wrap to 19 if the 20 trailer bytes were added in 32 bits.
  struct Case {
    const char* name;
    std::string file;
    std::string wantServer;  // empty: fails
    std::string wantError;
    std::string wantHash = "";
  } cases[] = {
      {"valid", installer(ok), "https://h.example", ""},
      {"payload of 4096 bytes", installer(big), "https://h.example", ""},
      {"port kept, slash dropped", installer(R"({"server":"https://h.example:8443/","key":"k1","silent":true})"),
       "https://h.example:8443", ""},
      {"with a password hash", installer(R"({"server":"https://h.example","key":"k1","password_hash":")" + kHash + "\"}"),
       "https://h.example", "", kHash},
      {"trailer only", ok + be32(static_cast<uint32_t>(ok.size())) + "AMBERVOLTA-PROV1", "https://h.example", ""},
      {"N = 0", "MZ program" + be32(0) + "AMBERVOLTA-PROV1", "", kInvalid},
      {"N = 4097", installer(std::string(4097 - ok.size(), ' ') + ok), "", kInvalid},
      {"N beyond the file", "MZ" + ok + be32(static_cast<uint32_t>(ok.size()) + 3) + "AMBERVOLTA-PROV1", "", kInvalid},
      {"N of 2^32-1", "MZ" + ok + be32(0xFFFFFFFFu) + "AMBERVOLTA-PROV1", "", kInvalid},
      {"bad magic", "MZ" + ok + be32(static_cast<uint32_t>(ok.size())) + "AMBERVOLTA-PROV2", "", kNone},
      {"truncated magic", installer(ok).substr(0, installer(ok).size() - 1), "", kNone},
      {"magic alone", "AMBERVOLTA-PROV1", "", kNone},
      {"shorter than the magic", "AMBERVOLTA", "", kNone},
      {"empty file", "", "", kNone},
      {"magic and three bytes", "abcAMBERVOLTA-PROV1", "", kNone},
      {"payload not JSON", installer("server=https://h.example"), "", kInvalid},
      {"payload a JSON array", installer(R"(["https://h.example","k1"])"), "", kInvalid},
      {"key of the wrong type", installer(R"({"server":"https://h.example","key":1})"), "", kInvalid},
      {"server http", installer(R"({"server":"http://h.example","key":"k1"})"), "", kInvalid},
      {"server with a path", installer(R"({"server":"https://h.example/x","key":"k1"})"), "", kInvalid},
      {"server with user information", installer(R"({"server":"https://u:p@h.example","key":"k1"})"), "", kInvalid},
      {"server with an empty query", installer(R"({"server":"https://h.example?","key":"k1"})"), "", kInvalid},
      {"server with a fragment", installer(R"({"server":"https://h.example#f","key":"k1"})"), "", kInvalid},
      {"server without host", installer(R"({"server":"https:///","key":"k1"})"), "", kInvalid},
      {"server missing", installer(R"({"key":"k1"})"), "", kInvalid},
      {"empty key", installer(R"({"server":"https://h.example","key":""})"), "", kInvalid},
      {"malformed password hash", installer(R"({"server":"https://h.example","key":"k1","password_hash":"$argon2id$"})"),
       "", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::string path = dir.File("setup.exe");
    writeFile(path, c.file);
    auto p = provision::Read(path);
    if (c.wantServer.empty()) {
      // The streamed text is evaluated only when the assertion fails, so p->Server is not touched
      // for a file that was refused as expected.
      ASSERT_FALSE(p) << p->Server;
      EXPECT_EQ(p.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Server, c.wantServer);
    EXPECT_EQ(p->Key, "k1");
    EXPECT_EQ(p->PasswordHash, c.wantHash);
  }
}

TEST(ProvisionTrailer, MissingFileIsAnError) {
  TempFolder dir;
  auto p = provision::Read(dir.File("none.exe"));
  ASSERT_FALSE(p);
  EXPECT_THAT(p.error().message(), ::testing::HasSubstr("none.exe"));
}

TEST(ProvisionTrailer, TrailerEndsWithLengthAndMagic) {
  provision::Payload p{"https://h.example", "k1", kHash, true};
  std::string t = provision::Trailer(p);
  // Guards the subtractions below: with fewer than 20 bytes the unsigned result would wrap, and
  // substr would throw at that position.
  ASSERT_GT(t.size(), 20u);
  std::string body = t.substr(0, t.size() - 20);
  EXPECT_EQ(t.substr(t.size() - 20), be32(static_cast<uint32_t>(body.size())) + "AMBERVOLTA-PROV1");
  EXPECT_EQ(body, R"({"server":"https://h.example","key":"k1","password_hash":")" + kHash + R"(","silent":true})");
  // An empty hash and a false silent are left out of the JSON, which brings the body down to 41
  // bytes. Both comparisons are byte for byte, so member order counts.
  EXPECT_EQ(provision::Trailer({"https://h.example", "k1", "", false}),
            std::string(R"({"server":"https://h.example","key":"k1"})") + be32(41) + "AMBERVOLTA-PROV1");
}

TEST(HTTPSOrigin, AcceptsOnlyABareHTTPSOrigin) {
  // Accepted addresses come back in one form: lower-case scheme, port kept, one trailing slash
  // dropped. A second slash is refused, and so is a bare ? or #, although the query or fragment is
  // empty.
  struct Case {
    const char* in;
    const char* want;  // null: refused
  } cases[] = {
      {"https://h.example", "https://h.example"},
      {"https://h.example/", "https://h.example"},
      {"HTTPS://h.example:8443", "https://h.example:8443"},
      {"https://127.0.0.1:9", "https://127.0.0.1:9"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"http://h.example", nullptr},
      {"wss://h.example", nullptr},
      {"https://h.example/x", nullptr},
      {"https://h.example//", nullptr},
      {"https://u@h.example", nullptr},
      {"https://h.example?", nullptr},
      {"https://h.example/?a=1", nullptr},
      {"https://h.example#", nullptr},
      {"https://", nullptr},
      {"h.example", nullptr},
      {"", nullptr},
      {"https://h example", nullptr},
      {"http3:?", nullptr},  // trips an assertion inside Boost.URL 1.81
      {"https:\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = provision::HTTPSOrigin(c.in);
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(PasswordHash, FormatCheck) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA";
  const std::string key = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI";
  // Unpadded base64 takes 22 characters for the 16-byte salt and 43 for the 32-byte key. Without
  // its first character the salt has 21, a length base64 cannot produce; an extra A makes the key
  // 33 bytes; the - belongs to the URL alphabet, not to this one.
  struct Case {
    std::string hash;
    const char* err;  // null: well-formed
  } cases[] = {
      {kHash, nullptr},
      {kHash + "\n", "invalid password key"},
      {"$argon2i$v=19$m=19456,t=2,p=1$" + salt + "$" + key, "invalid password hash"},
      {"$argon2id$v=18$m=19456,t=2,p=1$" + salt + "$" + key, "invalid password hash"},
      {"argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + key, "invalid password hash"},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + key + "$", "invalid password hash"},
      {"$argon2id$v=19$m=65536,t=2,p=1$" + salt + "$" + key, "unsupported password hash parameters"},
      {"$argon2id$v=19$m=19456,t=3,p=1$" + salt + "$" + key, "unsupported password hash parameters"},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "==$" + key, "invalid password salt"},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt.substr(1) + "$" + key, "invalid password salt"},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + key + "A", "invalid password key"},
      {"$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + key.substr(0, 42) + "-", "invalid password key"},
      {"", "invalid password hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    // An empty password will do, since the malformed rows must fail on the form of the hash. For
    // the well-formed row this result is not looked at; only ValidHash is.
    auto st = password::Verify("", c.hash);
    EXPECT_EQ(password::ValidHash(c.hash), c.err == nullptr);
    if (c.err) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.err);
    }
  }
}

TEST(PasswordHash, InitialHashNeverReplacesAnExistingOne) {
  TempFolder dir;
  std::string path = dir.File("host-password.hash");
  auto bad = password::SaveInitialHostPasswordHash(path, "secret");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ungültiger Hash des Host-Kennworts");
  // A refused hash must leave no file behind, because an existing file keeps a later initial hash
  // from being stored.
  EXPECT_TRUE(dir.Names().empty());

  ASSERT_TRUE(password::SaveInitialHostPasswordHash(path, kHash));
  EXPECT_EQ(readFile(path), kHash);

  std::string other = kHash;
  // The last character has two spare bits that must be zero, so the one before it is changed: all
  // six of its bits are data, and any base64 letter there keeps the hash well-formed.
  other[other.size() - 2] = 'A';
  ASSERT_TRUE(password::ValidHash(other));
  // A file that is already there is no error: the call reports success and the first hash stays.
  ASSERT_TRUE(password::SaveInitialHostPasswordHash(path, other));
  EXPECT_EQ(readFile(path), kHash);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"host-password.hash"});
}

// Where a registration key and the device token may be sent: HTTPS
// anywhere, plain HTTP only to this computer (the dev server of the tests).
TEST(PrivateTransport, HTTPOnlyToLoopback) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"https://h.example", true},
      {"https://h.example/base/", true},
      {"https://10.0.0.1:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.8.9.10", true},
      {"HTTP://LocalHost:8080/", true},
      {"http://localhost:8080", true},
      {"http://[::1]:8080", true},
      {"http://h.example", false},
      {"http://10.0.0.1:8080", false},
      {"http://192.168.1.10", false},
      {"http://[::2]:8080", false},
      {"http://localhost.h.example", false},
      {"http://127.0.0.1.h.example", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"ws://127.0.0.1:8080", false},
      {"ftp://127.0.0.1", false},
      {"http://", false},
      {"127.0.0.1:8080", false},
      {"", false},
      {"http3:?", false},
  };
  for (const auto& c : cases) EXPECT_EQ(provision::PrivateTransport(c.in), c.want) << c.in;
}

}  // namespace
