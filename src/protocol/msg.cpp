#include "protocol/msg.h"

#include <array>

#include "protocol/msg_json.h"

namespace protocol {

namespace {

using Names = std::span<const std::string_view>;

// The members the agent reads for each message type from the viewer.
struct TypeMembers {
  std::string_view type;
  Names members;
};

constexpr std::array<std::string_view, 2> kCodeD{"code", "d"};
constexpr std::array<std::string_view, 2> kBD{"b", "d"};
constexpr std::array<std::string_view, 2> kXY{"x", "y"};
constexpr std::array<std::string_view, 2> kWheel{"dx", "dy"};
constexpr std::array<std::string_view, 1> kSeq{"seq"};
constexpr std::array<std::string_view, 2> kQD{"q", "d"};
constexpr std::array<std::string_view, 1> kCodec{"codec"};
constexpr std::array<std::string_view, 1> kCaps{"caps"};
constexpr std::array<std::string_view, 1> kI{"i"};
constexpr std::array<std::string_view, 1> kText{"text"};
constexpr std::array<std::string_view, 1> kID{"id"};
constexpr std::array<std::string_view, 1> kPath{"path"};
constexpr std::array<std::string_view, 2> kIDPath{"id", "path"};
constexpr std::array<std::string_view, 2> kIDSize{"id", "size"};
constexpr std::array<std::string_view, 5> kFput{"id", "name", "size", "clip", "seq"};
constexpr std::array<std::string_view, 1> kSDP{"sdp"};
constexpr std::array<std::string_view, 1> kCandidate{"candidate"};

constexpr TypeMembers kRead[] = {
    {"k", kCodeD},       {"mb", kBD},          {"mm", kXY},        {"wh", kWheel},
    {"fa", kSeq},        {"quality", kQD},     {"codec", kCodec},  {"display", kCaps},
    {"monitor", kI},     {"clip", kText},      {"drag-request", kID}, {"ls", kPath},
    {"fget", kIDPath},   {"fack", kIDSize},    {"fput", kFput},    {"fend", kID},
    {"fcancel", kID},    {"rtc-offer", kSDP},  {"rtc-ice", kCandidate},
};

constexpr std::array<std::string_view, 1> kType{"t"};

Names membersRead(std::string_view type) {
  for (const auto& t : kRead)
    if (t.type == type) return t.members;
  return {};  // "cad", "bye", "rec-ask", "rec-stop" and unknown types: nothing more
}

}  // namespace


std::string EncodeMsg(const Msg& m) { return json::Encode(m); }

base::Result<Msg> DecodeMsg(std::string_view text) {
  return json::DecodeWith<Msg>(text, json::Overflow::Fail, [](json::Reader& r, Msg& m) {
    r.Only(kType);
    jsonMembers(r, m);
    r.Only(membersRead(m.T));
    jsonMembers(r, m);
  });
}

}  // namespace protocol
