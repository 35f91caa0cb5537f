// The deployment script's output: whatever it prints, every result ends
// "done" or "failed" with its target unchanged, and the tail of standard
// error is a whole UTF-8 suffix within its limit. The input as a target: the
// target rule takes a text only when the system's address parser does, and
// takes every address in the canonical text that parser writes.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "check.h"
#include "netscan/deploy.h"
#include "netscan/parse_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(in, ec);
    bool valid = netscan::ValidDeployTarget(in);
    if (valid) FUZZ_CHECK(!ec && in.find('%') == std::string::npos);
    if (valid && in.find(':') == std::string::npos) FUZZ_CHECK(addr.to_string() == in);
    if (!ec && addr.to_string() == in && in.find('%') == std::string::npos) FUZZ_CHECK(valid);
  }
  netscan::DeployRun run;
  run.State = "running";
  for (const char* t : {"10.0.0.1", "10.0.0.2", "10.0.0.1"}) run.Results.push_back({t, "running", ""});
  // Handed over in two pieces, split by the first byte, to cover lines cut
  // between reads.
  size_t cut = size ? static_cast<unsigned char>(in[0]) % (size + 1) : 0;
  int part = 0;
  auto read = [&]() -> std::optional<std::string> {
    if (part == 0) return part++, in.substr(0, cut);
    if (part == 1) return part++, in.substr(cut);
    return std::nullopt;
  };
  std::string tail = netscan::tail(in, 300);
  FUZZ_CHECK(tail.size() <= 300 && in.find(tail) != std::string::npos);
  // A text that was cut does not begin in the middle of a character.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  if (size > 300 && !blank(in.front()) && !blank(in.back()))
    FUZZ_CHECK(tail.empty() || (static_cast<unsigned char>(tail.front()) & 0xC0) != 0x80);
  auto out = netscan::consumeDeploy(read, [] { return int64_t{1}; }, [](netscan::DeployRun) {}, [&] { return tail; }, run);
  FUZZ_CHECK(out.State == "done" && out.Results.size() == 3);
  for (size_t i = 0; i < 3; i++) {
    FUZZ_CHECK(out.Results[i].Target == run.Results[i].Target);
    FUZZ_CHECK(out.Results[i].State == "done" || out.Results[i].State == "failed");
  }
  return 0;
}
