/*
 * Splits a STUN or TURN URL into its parts and fails, quoting the URL, on the first one it cannot
 * accept. The scheme is taken off the front, the query off the end, and what remains is host and
 * port. Nothing is resolved here.
 */
#include "rtc/ice_server.h"

#include <charconv>

#include "base/text.h"

namespace rtc {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

base::Error bad(std::string_view url, std::string_view why) {
  return base::Error("ice server url " + base::Quote(url) + ": " + std::string(why));
}

}  // namespace

// "turn:relay:3479?transport=tcp" gives kind TURN, host "relay", port 3479 and TCP. Schemes are
// matched in lower case only.
base::Result<IceServerURL> ParseIceServerURL(std::string_view url) {
  IceServerURL out;
  std::string_view rest;
  if (startsWith(url, "stun:")) {
    rest = url.substr(5);
  } else if (startsWith(url, "stuns:")) {
    out.secure = true;
    rest = url.substr(6);
  } else if (startsWith(url, "turn:")) {
    out.kind = IceServerURL::Kind::TURN;
    rest = url.substr(5);
  } else if (startsWith(url, "turns:")) {
    out.kind = IceServerURL::Kind::TURN;
    out.secure = true;
    rest = url.substr(6);
  } else {
    return base::Fail(bad(url, "unknown scheme"));
  }

  std::string_view query;
  // A bare "?" leaves the query empty and is treated like no query, for STUN too.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!query.empty()) {
    // Only TURN knows a query, and only "transport".
    if (out.kind != IceServerURL::Kind::TURN) return base::Fail(bad(url, "unexpected query"));
    if (query == "transport=udp") {
      if (out.secure) return base::Fail(bad(url, "turns: runs over tcp"));
      out.transport = IceServerURL::Transport::UDP;
    } else if (query == "transport=tcp") {
      out.transport = IceServerURL::Transport::TCP;
    } else {
      return base::Fail(bad(url, "unknown query"));
    }
  }
  if (out.secure) out.transport = IceServerURL::Transport::TCP;

  std::string_view portText;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:3479"
  // has its "]" at 4, so the host is the 3 characters "::1" and after is ":3479".
  if (startsWith(rest, "[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return base::Fail(bad(url, "unclosed ["));
    out.host = std::string(rest.substr(1, close - 1));
    auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::Fail(bad(url, "junk after ]"));
      portText = after.substr(1);
      if (portText.empty()) return base::Fail(bad(url, "empty port"));
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets fails: "::1" leaves no host, and
    // "fe80::1" leaves the port text ":1".
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
      portText = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
      if (portText.empty()) return base::Fail(bad(url, "empty port"));
    }
    out.host = std::string(rest);
  }
  if (out.host.empty()) return base::Fail(bad(url, "no host"));
  // A host goes into libnice and into log lines: printable ASCII only.
  for (char ch : out.host) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '/' || ch == '@') return base::Fail(bad(url, "bad host"));
  }

  out.port = out.secure ? 5349 : 3478;
  if (!portText.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so "80x" is caught by comparing end. Parsing into
    // an unsigned lets 70000 be refused; cut to 16 bits it would pass as 4464.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) {
      return base::Fail(bad(url, "bad port"));
    }
    out.port = static_cast<uint16_t>(port);
  }
  return out;
}

}  // namespace rtc
