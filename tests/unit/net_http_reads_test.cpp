// How the HTTP client reads an answer from its socket: a large body comes in
// reads of many kilobytes, not in pieces of a few hundred bytes. Every read
// is a system call, and on systems where those are dear (Windows under Wine:
// a round trip to the wine server each) small reads bound the update
// download. This program puts its own recv and recvmsg in front of the C
// library's to see the size of each read asked for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "hostile_http_server.h"
#include "net/http.h"

namespace {

std::atomic<size_t> largestRead{0};

void note(size_t want) {
  size_t seen = largestRead.load();
  while (want > seen && !largestRead.compare_exchange_weak(seen, want)) {
  }
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t len, int flags) {
  using Fn = ssize_t (*)(int, void*, size_t, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "recv"));
  note(len);
  return real(fd, buf, len, flags);
}

extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  using Fn = ssize_t (*)(int, msghdr*, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "recvmsg"));
  size_t want = 0;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) want += msg->msg_iov[i].iov_len;
  note(want);
  return real(fd, msg, flags);
}

namespace {

TEST(HTTPReads, ALargeBodyComesInLargeReads) {
  constexpr size_t kBody = 8u << 20;
  struct Case {
    const char* name;
    bool sink;
  } cases[] = {{"into the answer", false}, {"through a sink", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test server reads only the request, in small pieces of its own.
    HostileHTTPServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n", 'x');
    net::HTTPRequest r;
    r.method = "GET";
    r.url = server.origin() + "/release";
    net::HTTPOptions opts;
    opts.maxBody = kBody + 1;
    size_t sunk = 0;
    if (c.sink) {
      opts.sink = [&sunk](int, std::string_view bytes) -> base::Status {
        sunk += std::count(bytes.begin(), bytes.end(), 'x');
        return {};
      };
    }
    largestRead = 0;
    auto res = net::Do(base::Context::Background(), r, opts);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(c.sink ? sunk : res->body.size(), kBody);
    EXPECT_GE(largestRead.load(), size_t{16384}) << "the largest read asked for";
  }
}

}  // namespace
