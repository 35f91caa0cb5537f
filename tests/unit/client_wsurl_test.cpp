#include <gtest/gtest.h>

#include "client/backoff.h"
#include "client/wsurl.h"
#include "net/url.h"

namespace {

using namespace std::chrono_literals;

TEST(WSURL, MapsSchemesAndKeepsTheOriginPath) {
  struct Case {
    std::string server, path, want;
  } cases[] = {
      {"https://portal.example", "/ws/agent", "wss://portal.example/ws/agent"},
      {"http://127.0.0.1:8080/", "/ws/agent", "ws://127.0.0.1:8080/ws/agent"},
      {"HTTPS://Portal.Example//", "/ws/agent", "wss://Portal.Example/ws/agent"},
      {"https://portal.example/base/", "/ws/agent", "wss://portal.example/base/ws/agent"},
      {"https://portal.example?x=1", "/ws/agent", "wss://portal.example/ws/agent"},
      {"https://portal.example", "/ws/agent/session?sid=a+b%26c", "wss://portal.example/ws/agent/session?sid=a+b%26c"},
      {"http://[::1]:9/", "/ws/agent?", "ws://[::1]:9/ws/agent"},
      {"https://portal.example/p%20q?a=b#f", "/ws/agent", "wss://portal.example/p%20q/ws/agent"},
  };
  for (const auto& c : cases) {
    auto got = client::WSURL(c.server, c.path);
    ASSERT_TRUE(got) << c.server << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.server;
  }
}

TEST(WSURL, RefusesOtherSchemes) {
  EXPECT_EQ(client::WSURL("ftp://portal.example", "/ws/agent").error().message(),
            "unsupported server scheme \"ftp\"");
  EXPECT_EQ(client::WSURL("portal.example", "/ws/agent").error().message(), "unsupported server scheme \"\"");
  EXPECT_FALSE(client::WSURL("https://exa mple.com", "/ws/agent"));
  // Without a host or with an empty port there is nothing to dial.
  for (const char* server : {"http:", "HTTPS:", "https:/path", "http://", "https://:443/", "https://W:/", "http://h:0"}) {
    EXPECT_FALSE(client::WSURL(server, "/ws/agent")) << server;
  }
}

// Texts with bytes no URL may hold never reach the URL library, which
// asserts on some of them ("wss:\\").
TEST(URLText, BytesOutsideURLsAreRefusedFirst) {
  for (const std::string& text : std::vector<std::string>{"wss:\\", "https:\\", "ws:\\x", "https:\\\\portal.example\\",
                           "wss:a\\b", "https://portal.example/\\", "https://portal.example/a b",
                           std::string("https://portal.example/\0", 24), "https://portal.example/\xc3\xa4",
                           "http:[///", "HTTPS:[", "https://portal.example/[x]", "https://[::1]/[",
                           "https://[::1", "https://a]", "https:/[::1]/", "https://a/b@[::1]",
                           "x:#", "wwz2i:#", "hhttps:?", "https:?//", "wss:", "https:/portal.example/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(net::SafeURLText(text));
    EXPECT_FALSE(net::ParseURL(text));
    EXPECT_FALSE(client::WSURL(text, "/ws/agent"));
    EXPECT_FALSE(client::hostTransportAllowed(text));
  }
  for (const std::string& text : std::vector<std::string>{"wss://portal.example:443/ws/agent?x=%20&y=a:b@c/?", "https://a-b.c_d~e/!$&'()*+,;=@:",
                                                           "http://[::1]:9/", "wss://u:p@[fe80::1]/x?y"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(net::SafeURLText(text));
    EXPECT_TRUE(net::ParseURL(text));
  }
}

TEST(WSURL, SessionIdsAreEscapedAsQueryValues) {
  EXPECT_EQ(client::queryEscape("a b&c"), "a+b%26c");
  EXPECT_EQ(client::queryEscape("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(client::queryEscape("x=1/?#%+ä"), "x%3D1%2F%3F%23%25%2B%C3%A4");
  EXPECT_EQ(*client::WSURL("https://portal.example", "/ws/agent/session?sid=" + client::queryEscape("s 1&x")),
            "wss://portal.example/ws/agent/session?sid=s+1%26x");
}

TEST(HostTransport, OnlyTLSOrPlainToLoopbackLiterals) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"wss://portal.example/ws/agent", true},  {"ws://127.0.0.1:8080/ws/agent", true},
      {"ws://127.4.5.6/ws/agent", true},         {"ws://[::1]:80/ws/agent", true},
      {"ws://localhost:8080/ws/agent", false},   {"ws://10.0.0.1/ws/agent", false},
      {"ws://128.0.0.1/ws/agent", false},        {"http://127.0.0.1/", false},
      {"not a url", false},                      {"ws://[::ffff:127.0.0.1]/ws/agent", true},
  };
  for (const auto& c : cases) EXPECT_EQ(client::hostTransportAllowed(c.url), c.ok) << c.url;
}

TEST(Backoff, DoublesToThirtyTwoAndHoldsAfterRejection) {
  struct Step {
    bool rejected;
    base::Duration lasted;
    base::Duration want;
  };
  std::vector<std::vector<Step>> runs = {
      // failing at once: 1, 2, 4, 8, 16, 32, 32
      {{false, 0s, 1s}, {false, 0s, 2s}, {false, 0s, 4s}, {false, 0s, 8s}, {false, 0s, 16s}, {false, 0s, 32s},
       {false, 0s, 32s}},
      // a connection of more than a minute starts again at 1 s; exactly a minute does not
      {{false, 0s, 1s}, {false, 0s, 2s}, {false, 61s, 1s}, {false, 0s, 2s}, {false, 60s, 4s}},
      // after a rejection 300 s, also after a following ordinary failure
      {{false, 0s, 1s}, {true, 0s, 300s}, {false, 0s, 300s}, {false, 0s, 300s}, {false, 90s, 1s}},
  };
  for (const auto& run : runs) {
    client::Backoff b;
    for (size_t i = 0; i < run.size(); i++)
      EXPECT_EQ(b.after(run[i].rejected, run[i].lasted), run[i].want) << "step " << i;
  }
}

}  // namespace
