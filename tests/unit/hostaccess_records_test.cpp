// The host access records on the wire and the host portal origin.
#include <gtest/gtest.h>

#include "hostaccess/hostaccess.h"

namespace {

using hostaccess::HostAccess;
using hostaccess::HostAccessChange;

TEST(HostAccessRecord, DecodesOnlyCompleteRules) {
  struct Case {
    const char* json;
    bool ok;
    bool incomplete;
    HostAccess want;
  } cases[] = {
      {R"({"tenants":["A","B"],"direct":true})", true, false, {{"A", "B"}, true}},
      {R"({"tenants":[],"direct":false})", true, false, {{}, false}},
      {R"({"TENANTS":["x"],"Direct":false,"other":1})", true, false, {{"x"}, false}},
      {R"({"tenants":null,"direct":false})", false, true, {}},
      {R"({"tenants":["A"]})", false, true, {}},
      {R"({"direct":true})", false, true, {}},
      {R"({"tenants":["A"],"direct":null})", false, true, {}},
      {R"({"tenants":"A","direct":true})", false, false, {}},
      {R"({"tenants":[],"direct":"yes"})", false, false, {}},
      {R"([])", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto a = hostaccess::DecodeHostAccess(c.json);
    ASSERT_EQ(a.has_value(), c.ok) << (a ? "" : a.error().message());
    if (c.ok) {
      EXPECT_EQ(*a, c.want);
    } else {
      EXPECT_EQ(base::Is(a.error(), hostaccess::ErrIncomplete), c.incomplete) << a.error().message();
    }
  }
}

TEST(HostAccessRecord, EncodesRulesWithBothMembers) {
  EXPECT_EQ(hostaccess::EncodeHostAccess({{}, false}), R"({"tenants":[],"direct":false})");
  EXPECT_EQ(hostaccess::EncodeHostAccess({{"A"}, true}), R"({"tenants":["A"],"direct":true})");
}

TEST(HostAccessChangeRecord, LeavesOutWhatDoesNotChange) {
  struct Case {
    HostAccessChange change;
    const char* json;
  } cases[] = {
      {{std::nullopt, "Partner GmbH"}, R"({"remove_tenant":"Partner GmbH"})"},
      {{false, ""}, R"({"direct":false})"},
      {{true, ""}, R"({"direct":true})"},
      {{true, "B"}, R"({"direct":true,"remove_tenant":"B"})"},
      {{std::nullopt, ""}, R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(hostaccess::EncodeHostAccessChange(c.change), c.json);
    auto back = hostaccess::DecodeHostAccessChange(c.json);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.change);
  }
  EXPECT_FALSE(hostaccess::DecodeHostAccessChange(R"({"direct":"on"})"));
}

TEST(HostPortalOrigin, OnlyABareHttpsOrigin) {
  struct Case {
    const char* server;
    const char* origin;  // null: not a host portal
  } cases[] = {
      {"https://portal.example", "https://portal.example"},
      {"https://portal.example/", "https://portal.example"},
      {"https://portal.example:8443", "https://portal.example:8443"},
      {"https://127.0.0.1:4443/", "https://127.0.0.1:4443"},
      {"http://portal.example", nullptr},
      {"https://portal.example/api", nullptr},
      {"https://portal.example?", nullptr},
      {"https://portal.example/#x", nullptr},
      {"https://user@portal.example", nullptr},
      {"https://", nullptr},
      {"portal.example", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto o = hostaccess::hostPortalOrigin(c.server);
    if (c.origin) {
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, c.origin);
    } else {
      EXPECT_FALSE(o) << *o;
    }
  }
}

}  // namespace
