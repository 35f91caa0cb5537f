#include "protocol/control.h"

#include "protocol/control_json.h"

#include <algorithm>
#include <array>

namespace protocol {

namespace {

using Names = std::span<const std::string_view>;

// The members the agent reads for each message type from the server.
struct TypeMembers {
  std::string_view type;
  Names members;
};

constexpr std::array<std::string_view, 2> kCode{"code", "expires"};
constexpr std::array<std::string_view, 1> kMessage{"message"};
constexpr std::array<std::string_view, 6> kSession{"sid", "key", "technician", "consent", "ice", "max_file"};
constexpr std::array<std::string_view, 1> kSID{"sid"};
constexpr std::array<std::string_view, 2> kHostAuth{"sid", "password"};
constexpr std::array<std::string_view, 1> kRequest{"request_id"};
constexpr std::array<std::string_view, 2> kRequestBy{"request_id", "technician"};
constexpr std::array<std::string_view, 3> kPassword{"request_id", "technician", "password"};
constexpr std::array<std::string_view, 3> kWinUpdate{"request_id", "technician", "action"};
constexpr std::array<std::string_view, 3> kWithData{"request_id", "technician", "data"};

constexpr TypeMembers kRead[] = {
    {"code", kCode},
    {"error", kMessage},
    {"session", kSession},
    {"cancel", kSID},
    {"host_auth", kHostAuth},
    {"host_log", kRequest},
    {"host_update", kRequestBy},
    {"host_restart", kRequestBy},
    {"host_password", kPassword},
    {"host_inventory", kRequest},
    {"host_winupdate", kWinUpdate},
    {"host_netscan", kWithData},
    {"host_netdeploy", kWithData},
};

constexpr std::array<std::string_view, 1> kType{"type"};

Names membersRead(std::string_view type) {
  for (const auto& t : kRead)
    if (t.type == type) return t.members;
  return {};
}

}  // namespace


std::string EncodeControl(const Control& c) { return json::Encode(c); }

// A list longer than its limit is cut there: an undecodable message ends the
// connection, which an over-long list of ICE servers does not deserve.
base::Result<Control> DecodeControl(std::string_view text) {
  return json::DecodeWith<Control>(text, json::Overflow::Truncate, [](json::Reader& r, Control& m) {
    r.Only(kType);
    jsonMembers(r, m);
    r.Only(membersRead(m.Type));
    jsonMembers(r, m);
  });
}

std::chrono::system_clock::time_point ExpiryTime(int64_t unixSeconds) {
  using namespace std::chrono;
  using Clock = system_clock;
  // The clock counts in units finer than seconds; a seconds value beyond its
  // range would wrap, so it stays at the far end instead.
  constexpr auto lo = duration_cast<seconds>(Clock::duration::min()).count();
  constexpr auto hi = duration_cast<seconds>(Clock::duration::max()).count();
  int64_t s = std::clamp<int64_t>(unixSeconds, lo + 1, hi - 1);
  return Clock::time_point(duration_cast<Clock::duration>(seconds(s)));
}

}  // namespace protocol
