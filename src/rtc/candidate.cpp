#include "rtc/candidate.h"

#include <boost/json.hpp>

#include <cctype>

#include "rtc/sdp.h"

namespace rtc {

// Straight Boost.JSON rather than the record helper of protocol/json.h: the
// browser's form has nullable members (null and absent differ from "" and 0).
namespace json = boost::json;

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

const json::value* member(const json::object& o, std::string_view name) {
  for (const auto& kv : o) {
    if (sameLetters(kv.key(), name)) return &kv.value();
  }
  return nullptr;
}

}  // namespace

std::string ToJSON(const CandidateInit& c) {
  json::object o;
  o["candidate"] = c.candidate;
  o["sdpMid"] = c.sdpMid ? json::value(*c.sdpMid) : json::value(nullptr);
  o["sdpMLineIndex"] = c.sdpMLineIndex ? json::value(*c.sdpMLineIndex) : json::value(nullptr);
  o["usernameFragment"] = c.usernameFragment ? json::value(*c.usernameFragment) : json::value(nullptr);
  return json::serialize(o);
}

base::Result<CandidateInit> ParseCandidateInit(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return base::Fail("candidate json: " + ec.message());
  if (!v.is_object()) return base::Fail("candidate json: not an object");
  const json::object& o = v.get_object();

  CandidateInit c;
  if (const auto* m = member(o, "candidate"); m && !m->is_null()) {
    if (!m->is_string()) return base::Fail("candidate json: candidate is not a string");
    c.candidate = std::string(m->get_string());
  }
  if (const auto* m = member(o, "sdpMid"); m && !m->is_null()) {
    if (!m->is_string()) return base::Fail("candidate json: sdpMid is not a string");
    c.sdpMid = std::string(m->get_string());
  }
  if (const auto* m = member(o, "sdpMLineIndex"); m && !m->is_null()) {
    auto n = m->to_number<int64_t>(ec);
    if (ec || n < 0 || n > 65535) return base::Fail("candidate json: bad sdpMLineIndex");
    c.sdpMLineIndex = static_cast<uint16_t>(n);
  }
  if (const auto* m = member(o, "usernameFragment"); m && !m->is_null()) {
    if (!m->is_string()) return base::Fail("candidate json: usernameFragment is not a string");
    c.usernameFragment = std::string(m->get_string());
  }
  // Browsers hand out the line with or without the SDP attribute prefix.
  // What remains must be one candidate attribute, so that it reads back the
  // same and goes into SDP as it is.
  if (c.candidate.starts_with("a=")) c.candidate.erase(0, 2);
  if (!c.candidate.empty() && !ValidCandidateLine(c.candidate)) return base::Fail("candidate json: not a candidate line");
  return c;
}

}  // namespace rtc
