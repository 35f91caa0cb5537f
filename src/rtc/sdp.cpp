#include "rtc/sdp.h"

#include <algorithm>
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
  bool has(std::string_view name) const { return get(name).has_value(); }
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

// token-char of SDP: visible ASCII except the few separators.
bool tokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x21 || u > 0x7e) return false;
  return u != '"' && u != '(' && u != ')' && u != ',' && u != '/' && u != ':' && u != ';' && u != '<' &&
         u != '=' && u != '>' && u != '?' && u != '@' && u != '[' && u != '\\' && u != ']';
}

bool isToken(std::string_view s, bool slashes = false) {
  if (s.empty() || s.size() > kMaxToken) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return tokenChar(c) || (slashes && c == '/'); });
}

// ice-char: letters, digits, "+" and "/".
bool isIceText(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// "9" or "9/2".
bool isPort(std::string_view s) {
  auto slash = s.find('/');
  auto port = number<uint16_t>(s.substr(0, slash));
  if (!port) return false;
  return slash == std::string_view::npos || number<uint16_t>(s.substr(slash + 1)).has_value();
}

// Splits the text into the session section and one section per m= line.
base::Result<std::vector<Section>> sections(std::string_view sdp) {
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
      if (out.size() > kMaxMediaSections) return base::Fail("offer has more than " + std::to_string(kMaxMediaSections) + " m-lines");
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

// "a=sctpmap:5000 webrtc-datachannel 1024" for the format "5000".
bool hasDataSctpmap(const Section& s, std::string_view format) {
  for (const auto& a : s.attributes) {
    if (a.name != "sctpmap") continue;
    auto f = splitSpaces(a.value);
    if (f.size() >= 2 && f[0] == format && f[1] == "webrtc-datachannel") return true;
  }
  return false;
}

bool strongHash(std::string_view algorithm) {
  return algorithm == "sha-256" || algorithm == "sha-384" || algorithm == "sha-512";
}

}  // namespace

bool ValidCandidateLine(std::string_view line) {
  if (!line.starts_with("candidate:") || line.size() > 1024) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e;
  });
}

base::Result<Offer> ParseOffer(std::string_view sdp) {
  auto parsed = sections(sdp);
  if (!parsed) return base::Fail(parsed.error());
  const auto& all = *parsed;
  const Section& session = all[0];
  if (all.size() < 2) return base::Fail("offer has no media");

  Offer offer;
  std::optional<size_t> data;  // index into all
  for (size_t i = 1; i < all.size(); ++i) {
    auto fields = splitSpaces(all[i].mline);
    if (fields.size() < 4 || !isToken(fields[0]) || !isPort(fields[1]) || !isToken(fields[2], true) ||
        !isToken(fields[3])) {
      return base::Fail("malformed m-line");
    }
    auto mid = all[i].get("mid").value_or("");
    if (!mid.empty() && !isToken(mid)) return base::Fail("malformed a=mid");
    MediaSection m{std::string(fields[0]), std::string(fields[2]), std::string(fields[3]), std::string(mid)};
    if (!data && m.kind == "application") {
      bool current = (m.proto == "UDP/DTLS/SCTP" || m.proto == "TCP/DTLS/SCTP") && m.format == "webrtc-datachannel";
      bool legacy = m.proto == "DTLS/SCTP" && number<uint16_t>(m.format).value_or(0) != 0 &&
                    hasDataSctpmap(all[i], m.format);
      // Port 0 rejects the m-line, unless it only waits to share its BUNDLE
      // partner's transport.
      bool live = number<uint16_t>(fields[1].substr(0, fields[1].find('/'))).value_or(0) != 0 ||
                  all[i].has("bundle-only");
      if ((current || legacy) && live) {
        data = i;
        offer.legacySctpmap = legacy;
      }
    }
    offer.media.push_back(std::move(m));
  }
  if (!data) return base::Fail("offer has no data channel m-line");
  offer.dataIndex = *data - 1;
  const Section& media = all[*data];
  offer.mid = offer.media[offer.dataIndex].mid;

  // The BUNDLE group that holds the data m-line: its other members carry the
  // shared transport's attributes when the data m-line (bundle-only) has none.
  std::vector<const Section*> partners;
  if (!offer.mid.empty()) {
    for (const auto& a : session.attributes) {
      if (a.name != "group") continue;
      auto f = splitSpaces(a.value);
      if (f.empty() || f[0] != "BUNDLE" || std::find(f.begin() + 1, f.end(), offer.mid) == f.end()) continue;
      offer.bundle = true;
      for (size_t g = 1; g < f.size(); ++g) {
        for (size_t i = 0; i < offer.media.size(); ++i) {
          if (offer.media[i].mid != f[g]) continue;
          offer.transportMids.push_back(offer.media[i].mid);
          offer.transportIndexes.push_back(i);
          if (i != offer.dataIndex) partners.push_back(&all[i + 1]);
          break;
        }
      }
      break;
    }
  }
  if (!offer.bundle) {
    if (!offer.mid.empty()) offer.transportMids.push_back(offer.mid);
    offer.transportIndexes.push_back(offer.dataIndex);
  }
  // Where the transport's attributes stand: the data m-line, its partners in
  // group order, the session level.
  std::vector<const Section*> transport{&media};
  transport.insert(transport.end(), partners.begin(), partners.end());
  transport.push_back(&session);
  auto either = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const Section* s : transport) {
      if (auto v = s->get(name)) return v;
    }
    return std::nullopt;
  };
  auto firstWith = [&](std::string_view name) -> const Section* {
    for (const Section* s : transport) {
      if (s->has(name)) return s;
    }
    return nullptr;
  };

  auto ufrag = either("ice-ufrag");
  auto pwd = either("ice-pwd");
  if (!ufrag || !pwd) return base::Fail("offer lacks ice-ufrag or ice-pwd");
  if (!isIceText(*ufrag) || !isIceText(*pwd)) return base::Fail("offer has a malformed ice-ufrag or ice-pwd");
  offer.iceUfrag = std::string(*ufrag);
  offer.icePwd = std::string(*pwd);
  if (auto options = either("ice-options")) {
    for (auto o : splitSpaces(*options)) offer.trickle = offer.trickle || o == "trickle";
  }

  // Unknown hash algorithms are skipped as long as one known remains; a
  // SHA-1 digest does not count beside a stronger one.
  std::string fpError = "offer has no fingerprint";
  if (const Section* fpSection = firstWith("fingerprint")) {
    for (const auto& a : fpSection->attributes) {
      if (a.name != "fingerprint") continue;
      auto fp = ParseFingerprint(a.value);
      if (fp) {
        offer.fingerprints.push_back(std::move(*fp));
      } else {
        fpError = fp.error().message();
      }
    }
  }
  if (std::any_of(offer.fingerprints.begin(), offer.fingerprints.end(),
                  [](const Fingerprint& f) { return strongHash(f.algorithm); })) {
    std::erase_if(offer.fingerprints, [](const Fingerprint& f) { return !strongHash(f.algorithm); });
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
    return base::Fail("offer has an unknown a=setup");
  }

  if (offer.legacySctpmap) {
    offer.sctpPort = *number<uint16_t>(offer.media[offer.dataIndex].format);
  } else if (auto port = media.get("sctp-port")) {
    auto n = number<uint16_t>(*port);
    if (!n || *n == 0) return base::Fail("offer has a bad a=sctp-port");
    offer.sctpPort = *n;
  }
  if (auto size = media.get("max-message-size")) {
    auto n = number<uint64_t>(*size);
    if (!n) return base::Fail("offer has a bad a=max-message-size");
    offer.maxMessageSize = *n;
  }
  // Candidates of the shared transport: of the data m-line, or else of the
  // first partner that lists some. Unfit lines are left out.
  for (const Section* s : transport) {
    if (s == &session || !(s->has("candidate") || s->has("end-of-candidates"))) continue;
    for (const auto& a : s->attributes) {
      if (a.name == "end-of-candidates") offer.endOfCandidates = true;
      if (a.name != "candidate" || offer.candidates.size() >= kMaxOfferCandidates) continue;
      std::string line = "candidate:" + std::string(a.value);
      if (ValidCandidateLine(line)) offer.candidates.push_back(std::move(line));
    }
    break;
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
  // At the session level, so that a rejected m-line needs no line of its own.
  line("c=IN IP4 0.0.0.0");
  line("t=0 0");
  if (offer.bundle && !offer.mid.empty()) line("a=group:BUNDLE " + offer.mid);
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const MediaSection& m = offer.media[i];
    if (i != offer.dataIndex) {
      // Rejected (RFC 3264): port 0 and one format, which the offerer ignores.
      line("m=" + m.kind + " 0 " + m.proto + " " + m.format);
      if (!m.mid.empty()) line("a=mid:" + m.mid);
      continue;
    }
    if (offer.legacySctpmap) {
      line("m=application 9 " + m.proto + " " + std::to_string(p.sctpPort));
    } else {
      line("m=application 9 " + m.proto + " webrtc-datachannel");
    }
    line("c=IN IP4 0.0.0.0");
    line("a=ice-ufrag:" + p.iceUfrag);
    line("a=ice-pwd:" + p.icePwd);
    if (offer.trickle) line("a=ice-options:trickle");
    line("a=fingerprint:" + p.fingerprint.algorithm + " " + FormatDigest(p.fingerprint.digest));
    line("a=setup:" + std::string(setupName(p.setup)));
    if (!m.mid.empty()) line("a=mid:" + m.mid);
    if (offer.legacySctpmap) {
      line("a=sctpmap:" + std::to_string(p.sctpPort) + " webrtc-datachannel 1024");
    } else {
      line("a=sctp-port:" + std::to_string(p.sctpPort));
    }
    line("a=max-message-size:" + std::to_string(p.maxMessageSize));
    for (const auto& c : p.candidates) line("a=" + c);
    if (p.endOfCandidates) line("a=end-of-candidates");
  }
  return s;
}

}  // namespace rtc
