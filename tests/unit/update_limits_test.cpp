// The release size limit: a body of exactly 209,715,200 bytes is accepted,
// one byte more is refused with "update too large" and leaves no file; the
// body is streamed through, so the process does not grow by the body's size.
// A test program of its own, so that its peak memory is its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>

#include "update/update.h"
#include "update_fixture.h"

namespace {

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string zerosSHA256(uint64_t n) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::string chunk(1 << 20, '\0');
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, chunk.size()));
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(chunk.data()), k);
    n -= k;
  }
  unsigned char h[32];
  crypto_hash_sha256_final(&st, h);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

class Limits : public UpdateTest {};

TEST_F(Limits, TheLargestReleaseIsAcceptedAndOneByteMoreRefused) {
  const uint64_t max = update::kMaxRelease;
  struct Case {
    uint64_t size;
    const char* error;  // empty: accepted
  };
  const std::string target = dir.File("ambervolta-agent.exe.new");
  long before = peakKiB();
  for (const Case& c : {Case{max + 1, "update too large"}, Case{max, ""}}) {
    SCOPED_TRACE(c.size);
    std::string sha = zerosSHA256(c.size);
    server->Releases().SetZeros("/big", c.size);
    update::Info info{"1.0.37", sha, release::Sign("ambervolta-agent", "1.0.37", sha, keys.secretKey), "/big"};
    auto st = update::Download(update::kAgent, base::Context::Background(), server->Origin(), key(), info, target);
    if (*c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(std::filesystem::file_size(target), max);
      std::filesystem::remove(target);
    }
  }
  long grown = peakKiB() - before;
  std::printf("peak memory grew by %ld KiB over downloads of 200 MiB and more\n", grown);
  EXPECT_LT(grown, 64 * 1024) << "the body was held in memory";
}

}  // namespace
