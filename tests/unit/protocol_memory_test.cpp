// What decoding a message allocates: in proportion to what is kept, not to
// the size of members nobody reads. Counted by replacing operator new for
// this one program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/control.h"
#include "protocol/msg.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocated{0};
}  // namespace

void* operator new(size_t n) {
  if (counting) allocated += n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

template <class F>
size_t bytesAllocatedBy(F&& f) {
  allocated = 0;
  counting = true;
  f();
  counting = false;
  return allocated;
}

// A 4 MiB message: the prefix, then "1," repeated, then the suffix.
std::string big(const std::string& prefix, const std::string& item, const std::string& suffix) {
  std::string s = prefix;
  while (s.size() < (4u << 20)) s += item + ",";
  s += item + suffix;
  return s;
}

TEST(DecodeMemory, FollowsWhatIsKept) {
  struct Case {
    const char* name;
    std::string text;
    bool control;
  } cases[] = {
      {"unknown session type with a list", big(R"({"t":"x","entries":[)", "1", "]}"), false},
      {"pointer move with a list of monitors", big(R"({"t":"mm","x":0.5,"monitors":[)", "{}", "]}"), false},
      {"key with a big unknown member", big(R"({"t":"k","code":"KeyA","junk":[)", R"({"a":[1,2,3]})", "]}"), false},
      {"session with many ICE servers", big(R"({"type":"session","sid":"s","ice":[)", R"({"urls":["stun:a"]})", "]}"),
       true},
      {"code with a long list elsewhere", big(R"({"type":"code","code":"1","monitors":[)", "{}", "]}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    size_t bytes = bytesAllocatedBy([&] {
      ok = c.control ? protocol::DecodeControl(c.text).has_value() : protocol::DecodeMsg(c.text).has_value();
    });
    EXPECT_TRUE(ok);
    // The kept members are a few short texts; 64 KiB is a wide margin
    // against the tens of MiB that building the document takes.
    EXPECT_LT(bytes, 64u << 10) << bytes << " bytes for a message of " << c.text.size();
  }
}

}  // namespace
