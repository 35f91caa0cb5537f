// The end of an installer file, read as a provisioning trailer.
#include <cstdint>
#include <cstring>

#include "check.h"
#include "password/password.h"
#include "provision/provision.h"

namespace {

class MemoryReader : public provision::ReaderAt {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::Status ReadAt(uint64_t off, char* buf, size_t n) override {
    if (off > size_ || n > size_ - off) return base::Fail("read past the end");
    if (n > 0) std::memcpy(buf, data_ + off, n);
    return {};
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryReader r(data, size);
  auto p = provision::ReadFrom(r, size);
  if (p) {
    FUZZ_CHECK(size >= 21);
    FUZZ_CHECK(!p->Key.empty());
    FUZZ_CHECK(provision::HTTPSOrigin(p->Server) == p->Server);
    FUZZ_CHECK(p->PasswordHash.empty() || password::ValidHash(p->PasswordHash));
  }
  return 0;
}
