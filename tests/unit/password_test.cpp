// Host password hashes: known answers of the reference implementation, the
// round trip, the length rules and storing a new password.
#include "password/password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "config_temp_folder.h"

namespace {

// Computed with Debian's argon2 tool (reference implementation):
//   echo -n PASSWORD | argon2 SALT -id -k 19456 -t 2 -p 1 -l 32 -e
// It reads at most 127 password bytes; the 1024-byte case comes from the same
// reference library through python3-argon2 (argon2.low_level.hash_secret).
struct KnownAnswer {
  std::string password, hash;
};
const KnownAnswer kKnown[] = {
    {"correct horse battery",
     "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$69I7qCjDTsQwhQqFvpQJiqEI0lGQvxC84fXE0Ktxca4"},
    {"correct horse battery",
     "$argon2id$v=19$m=19456,t=2,p=1$QW1iZXJ2b2x0YVNhbHQxNg$Or4em3QkdgTD+EhhxORZzErtIZe5L2owt5GavrFpS5o"},
    {"Zwölf Zeichen!",
     "$argon2id$v=19$m=19456,t=2,p=1$QW1iZXJ2b2x0YVNhbHQxNg$7pNpFBs+VThXBeM+5KVpDc5ju0q3pKVPcKbYVDX0dDg"},
    {"aaaaaaaaaaaa",
     "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$2w2HBeRuMXOGWU06JXWFy2T3ZSQOIkKysDcRyshsZ1A"},
    {std::string(127, 'x'),
     "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$+RC1Zcbh2p6c6SduG8vqFbj9In8KBekaSlSlJcFmhKQ"},
    {[] {
       std::string s;
       while (s.size() < 1024) s += "Kennwort-";
       return s.substr(0, 1024);
     }(),
     "$argon2id$v=19$m=19456,t=2,p=1$TG9uZ1Bhc3N3b3JkU2FsdA$o/MC2QZZLEMudq+i1LBIaa/1pWx5kqK9q6Az4zi1/SY"},
};

TEST(PasswordHash, MatchesTheReferenceImplementation) {
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.hash);
    auto ok = password::Verify(k.password, k.hash);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(*ok);
    // One changed byte, one byte more, and the same password against another salt.
    std::string other = k.password;
    other.back() ^= 1;
    EXPECT_EQ(password::Verify(other, k.hash), false);
    EXPECT_EQ(password::Verify(k.password + "x", k.hash), false);
    // A stored key that differs only in its last bytes: every byte is compared.
    std::string tail = k.hash;
    char& c = tail[tail.size() - 2];
    c = c == 'A' ? 'B' : 'A';
    EXPECT_EQ(password::Verify(k.password, tail), false);
  }
  EXPECT_EQ(password::Verify(kKnown[0].password, kKnown[3].hash), false);
}

TEST(PasswordHash, RoundTrip) {
  const std::regex layout(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  for (const std::string& pw : {std::string("exactly12byt"), std::string("ääääääää€€€€"), std::string(1024, 'k')}) {
    SCOPED_TRACE(pw.size());
    auto h1 = password::Hash(pw);
    auto h2 = password::Hash(pw);
    ASSERT_TRUE(h1 && h2);
    EXPECT_TRUE(std::regex_match(*h1, layout)) << *h1;
    EXPECT_TRUE(password::ValidHash(*h1));
    EXPECT_NE(h1->substr(0, 54), h2->substr(0, 54)) << "every hash gets a fresh salt";
    EXPECT_EQ(password::Verify(pw, *h1), true);
    EXPECT_EQ(password::Verify(pw, *h2), true);
    EXPECT_EQ(password::Verify(pw.substr(1), *h1), false);
  }
}

TEST(PasswordHash, LengthRules) {
  for (const std::string& pw : {std::string(11, 'a'), std::string(1025, 'a'), std::string()}) {
    auto h = password::Hash(pw);
    ASSERT_FALSE(h) << pw.size();
    EXPECT_EQ(h.error().message(), "password must be 12 to 1024 bytes");
  }
  // A password beyond 1024 bytes never matches and costs no derivation,
  // even when its first 1024 bytes are the password.
  const auto& longest = kKnown[5];
  auto before = password::Derivations();
  EXPECT_EQ(password::Verify(longest.password + "!", longest.hash), false);
  EXPECT_EQ(password::Derivations(), before);
}

TEST(PasswordHash, MalformedHashesCostNoDerivation) {
  auto before = password::Derivations();
  auto r = password::Verify("correct horse battery",
                            "$argon2id$v=19$m=65536,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$"
                            "69I7qCjDTsQwhQqFvpQJiqEI0lGQvxC84fXE0Ktxca4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported password hash parameters");
  r = password::Verify("correct horse battery", kKnown[0].hash + "\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid password key");
  EXPECT_EQ(password::Derivations(), before);
}

TEST(PasswordEntry, Rules) {
  struct Case {
    std::string password, message;
  } cases[] = {
      {"", "Bitte ein neues Host-Kennwort eingeben."},
      {"elf Zeichen", "Das Host-Kennwort muss mindestens 12 Zeichen lang sein."},
      {"äääääääääää", "Das Host-Kennwort muss mindestens 12 Zeichen lang sein."},  // 11 characters, 22 bytes
      {"twelve chars", ""},
      {"ääääääääääää", ""},           // 12 characters, 24 bytes
      {std::string(12, '\xff'), ""},  // each invalid byte is one character
      {std::string(1024, 'a'), ""},
      {std::string(1025, 'a'), "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes)."},
      {std::string(512, '\xc3') + std::string(1, 'a') + std::string(512, 'x'),
       "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes)."},
  };
  for (const auto& c : cases) EXPECT_EQ(password::CheckHostPasswordEntry(c.password), c.message) << c.password.size();
}

TEST(PasswordStore, SaveHostPassword) {
  TempFolder dir;
  std::string path = dir.File("host-password.hash");
  for (const std::string& bad : {std::string("kurz"), std::string("äääääääääää"), std::string(1025, 'a')}) {
    auto st = password::SaveHostPassword(path, bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "das Host-Kennwort muss mindestens 12 Zeichen und höchstens 1024 Bytes lang sein");
  }
  EXPECT_TRUE(dir.Names().empty());

  ASSERT_TRUE(password::SaveHostPassword(path, "erstes Kennwort"));
  std::string first = readFile(path);
  EXPECT_EQ(password::Verify("erstes Kennwort", first), true);
  // A new password replaces the old one; no temporary file is left behind.
  ASSERT_TRUE(password::SaveHostPassword(path, "zweites Kennwort"));
  std::string second = readFile(path);
  EXPECT_EQ(password::Verify("zweites Kennwort", second), true);
  EXPECT_EQ(password::Verify("erstes Kennwort", second), false);
  EXPECT_EQ(second.find('\n'), std::string::npos);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"host-password.hash"});
}

}  // namespace
