// The address rule for deployment targets, the same in every build (this
// test also runs in the Windows build, under Wine): a canonical dotted IPv4
// address or a plain IPv6 address, and none of the forms a platform's address
// parser takes besides.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "netscan/parse_target.h"

namespace netscan {
namespace {

TEST(DeployTarget, OnlyCanonicalIPv4AndPlainIPv6) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      // IPv4: four decimal numbers 0-255, no leading zeros.
      {"10.0.0.5", true},
      {"192.168.1.254", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"256.0.0.1", false},
      {"10.5", false},
      {"10.0.5", false},
      {"10.0.0.5.1", false},
      {"012.0.0.5", false},
      {"10.0.0.05", false},
      {"0x0a.0.0.5", false},
      {"167772165", false},
      {"10.0.0.5:80", false},
      {"10.0.0.5/24", false},
      {"10.0.0.", false},
      {".10.0.0.5", false},
      {"+10.0.0.5", false},
      {" 10.0.0.5", false},
      {"10.0.0.5 ", false},
      {"10.0.0.5\n", false},
      {std::string("10.0.0.5\0", 9), false},
      {"", false},
      // IPv6: hexadecimal groups, one "::" at most, a dotted IPv4 tail.
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"FE80::A:b:C", true},
      {"2001:db8:0:0:0:0:0:1", true},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
      {"2001:db8::", true},
      {"1:2:3:4:5:6:7::", true},
      {"::ffff:10.0.0.5", true},
      {"64:ff9b::192.0.2.33", true},
      {"1:2:3:4:5:6:10.0.0.5", true},
      {"[::1]", false},
      {"[::1]:5985", false},
      {"::1:5985", true},  // a group, not a port: still a plain address
      {"fe80::1%eth0", false},
      {"fe80::1%25", false},
      {"fe80::1%", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7::8", false},
      {"1::2::3", false},
      {":::1", false},
      {":1::2", false},
      {"1::2:", false},
      {"12345::1", false},
      {"g::1", false},
      {"::ffff:010.0.0.5", false},
      {"::ffff:10.5", false},
      {"::10.0.0.5:1", false},
      {"1:2:3:4:5:6:7:10.0.0.5", false},
      {"::1 ", false},
      {"server01", false},
      {"localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidDeployTarget(c.text), c.valid) << base::Quote(c.text);
  }
}

}  // namespace
}  // namespace netscan
