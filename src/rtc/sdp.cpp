#include "rtc/sdp.h"

#include <charconv>
#include <optional>

namespace rtc {

namespace {

struct Attribute {
  std::string_view name;
  std::string_view value;
};

struct Section {
  std::string_view mline;  // without "m="; empty for the session level
  std::vector<Attribute> attributes;

  std::optional<std::string_view> get(std::string_view name) const {
    for (const auto& a : attributes) {
      if (a.name == name) return a.value;
    }
    return std::nullopt;
  }
};

std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

template <typename T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits the text into the session section and one section per m= line.
std::vector<Section> sections(std::string_view sdp) {
  std::vector<Section> out(1);
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      out.push_back(Section{value, {}});
    } else if (line[0] == 'a') {
      auto colon = value.find(':');
      if (colon == std::string_view::npos) {
        out.back().attributes.push_back({value, {}});
      } else {
        out.back().attributes.push_back({value.substr(0, colon), value.substr(colon + 1)});
      }
    }
  }
  return out;
}

std::string_view setupName(Setup s) {
  switch (s) {
    case Setup::ActPass: return "actpass";
    case Setup::Active: return "active";
    case Setup::Passive: return "passive";
  }
  return "active";
}

}  // namespace

base::Result<Offer> ParseOffer(std::string_view sdp) {
  auto all = sections(sdp);
  const Section& session = all[0];
  if (all.size() < 2) return base::Fail("offer has no media");

  Offer offer;
  std::optional<size_t> data;
  for (size_t i = 1; i < all.size(); ++i) {
    auto fields = splitSpaces(all[i].mline);
    if (fields.size() < 4) return base::Fail("malformed m-line");
    MediaSection m{std::string(fields[0]), std::string(fields[2]), std::string(fields[3]),
                   std::string(all[i].get("mid").value_or(""))};
    for (size_t f = 4; f < fields.size(); ++f) {
      m.formats += ' ';
      m.formats += fields[f];
    }
    bool isData = m.kind == "application" && m.proto.find("DTLS/SCTP") != std::string::npos &&
                  m.formats == "webrtc-datachannel" && fields[1] != "0";
    if (isData && !data) data = i;
    offer.media.push_back(std::move(m));
  }
  if (!data) return base::Fail("offer has no data channel m-line");
  offer.dataIndex = *data - 1;
  const Section& media = all[*data];
  offer.mid = offer.media[offer.dataIndex].mid;

  auto either = [&](std::string_view name) {
    auto v = media.get(name);
    return v ? v : session.get(name);
  };
  auto ufrag = either("ice-ufrag");
  auto pwd = either("ice-pwd");
  if (!ufrag || ufrag->empty() || !pwd || pwd->empty()) return base::Fail("offer lacks ice-ufrag or ice-pwd");
  offer.iceUfrag = std::string(*ufrag);
  offer.icePwd = std::string(*pwd);

  // Fingerprints of the m-line, or else of the session; unknown hash
  // algorithms are skipped as long as one known remains.
  const Section& fpSection = media.get("fingerprint") ? media : session;
  std::string fpError = "offer has no fingerprint";
  for (const auto& a : fpSection.attributes) {
    if (a.name != "fingerprint") continue;
    auto fp = ParseFingerprint(a.value);
    if (fp) {
      offer.fingerprints.push_back(std::move(*fp));
    } else {
      fpError = fp.error().message();
    }
  }
  if (offer.fingerprints.empty()) return base::Fail(fpError);

  auto setup = either("setup");
  if (!setup) return base::Fail("offer lacks a=setup");
  if (*setup == "actpass") {
    offer.setup = Setup::ActPass;
  } else if (*setup == "active") {
    offer.setup = Setup::Active;
  } else if (*setup == "passive") {
    offer.setup = Setup::Passive;
  } else {
    return base::Fail("offer has an unknown a=setup " + std::string(*setup));
  }

  if (auto port = media.get("sctp-port")) {
    auto n = number<uint16_t>(*port);
    if (!n || *n == 0) return base::Fail("offer has a bad a=sctp-port");
    offer.sctpPort = *n;
  }
  if (auto size = media.get("max-message-size")) {
    auto n = number<uint64_t>(*size);
    if (!n) return base::Fail("offer has a bad a=max-message-size");
    offer.maxMessageSize = *n;
  }
  for (const auto& a : media.attributes) {
    if (a.name == "candidate") offer.candidates.push_back("candidate:" + std::string(a.value));
    if (a.name == "end-of-candidates") offer.endOfCandidates = true;
  }
  return offer;
}

Setup AnswerSetup(Setup offered) { return offered == Setup::Active ? Setup::Passive : Setup::Active; }

std::string BuildAnswer(const Offer& offer, const AnswerParams& p) {
  std::string s;
  auto line = [&](std::string_view text) {
    s += text;
    s += "\r\n";
  };
  line("v=0");
  line("o=- " + std::to_string(p.sessionID) + " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  if (!offer.mid.empty()) line("a=group:BUNDLE " + offer.mid);
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const MediaSection& m = offer.media[i];
    if (i != offer.dataIndex) {
      line("m=" + m.kind + " 0 " + m.proto + " " + m.formats);
      line("c=IN IP4 0.0.0.0");
      if (!m.mid.empty()) line("a=mid:" + m.mid);
      continue;
    }
    line("m=application 9 " + m.proto + " webrtc-datachannel");
    line("c=IN IP4 0.0.0.0");
    line("a=ice-ufrag:" + p.iceUfrag);
    line("a=ice-pwd:" + p.icePwd);
    line("a=ice-options:trickle");
    line("a=fingerprint:" + p.fingerprint.algorithm + " " + FormatDigest(p.fingerprint.digest));
    line("a=setup:" + std::string(setupName(p.setup)));
    if (!m.mid.empty()) line("a=mid:" + m.mid);
    line("a=sctp-port:" + std::to_string(p.sctpPort));
    line("a=max-message-size:" + std::to_string(p.maxMessageSize));
  }
  return s;
}

}  // namespace rtc
