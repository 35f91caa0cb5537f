// A typed host password: the entry rules with their German answers, and the
// hash file that SaveHostPassword writes in place of the old one.
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/config.h"
#include "config_temp_folder.h"
#include "password/password.h"

namespace {

std::string times(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

TEST(HostPasswordEntry, RulesInOrder) {
  struct Case {
    const char* name;
    std::string password;
    const char* want;
  } cases[] = {
      {"empty", "", "Bitte ein neues Host-Kennwort eingeben."},
      {"11 letters", "abcdefghijk", "Das Host-Kennwort muss mindestens 12 Zeichen lang sein."},
      {"11 umlauts in 22 bytes", times("ä", 11), "Das Host-Kennwort muss mindestens 12 Zeichen lang sein."},
      {"12 letters", "abcdefghijkl", ""},
      {"12 umlauts", times("ä", 12), ""},
      {"1024 bytes", times("x", 1024), ""},
      {"512 umlauts in 1024 bytes", times("ü", 512), ""},
      {"1025 bytes", times("x", 1025), "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes)."},
      {"513 umlauts in 1026 bytes", times("ü", 513), "Das Host-Kennwort ist zu lang (höchstens 1024 Bytes)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(password::CheckHostPasswordEntry(c.password), c.want);
  }
}

TEST(HostPasswordEntry, SavedHashVerifiesAndReplacesTheOld) {
  ASSERT_GE(sodium_init(), 0);
  TempFolder dir;
  const std::string path = dir.File("host-password.hash");
  for (std::string pw : {std::string("erstes Kennwort 1"), times("ü", 512)}) {
    ASSERT_TRUE(password::SaveHostPassword(path, pw));
    auto hash = config::readWholeFile(path);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(password::ValidHash(*hash)) << *hash;
    EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *hash;
    // libsodium's own parser of the same text format, not the code under test.
    EXPECT_EQ(crypto_pwhash_str_verify(hash->c_str(), pw.data(), pw.size()), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash->c_str(), "erstes Kennwort 2", 17), 0);
  }
  // Two saves of one password differ in their salt.
  ASSERT_TRUE(password::SaveHostPassword(path, "gleiches Kennwort"));
  auto first = config::readWholeFile(path);
  ASSERT_TRUE(password::SaveHostPassword(path, "gleiches Kennwort"));
  EXPECT_NE(*config::readWholeFile(path), *first);

  auto st = password::SaveHostPassword(path, "zu kurz");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "das Host-Kennwort muss mindestens 12 Zeichen und höchstens 1024 Bytes lang sein");
  EXPECT_EQ(crypto_pwhash_str_verify(config::readWholeFile(path)->c_str(), "gleiches Kennwort", 17), 0);
}

}  // namespace
