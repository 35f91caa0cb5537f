#include "client/wsurl.h"

#include <boost/url.hpp>
#include <cctype>

#include "base/text.h"
#include "net/url.h"

namespace client {

namespace urls = boost::urls;

base::Result<std::string> WSURL(const std::string& server, const std::string& path) {
  std::string s = server;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (!net::SafeURLText(s)) return base::Fail("parse " + base::Quote(s) + ": not a URL");
  auto parsed = urls::parse_uri_reference(s);
  if (!parsed) return base::Fail("parse " + base::Quote(s) + ": " + parsed.error().message());
  urls::url u = *parsed;
  std::string scheme(u.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http") {
    u.set_scheme("ws");
  } else if (scheme == "https") {
    u.set_scheme("wss");
  } else {
    return base::Fail("unsupported server scheme " + base::Quote(scheme));
  }
  if (u.host().empty()) return base::Fail("server " + base::Quote(s) + " without host");
  auto q = path.find('?');
  std::string before = path.substr(0, q);
  std::string after = q == std::string::npos ? "" : path.substr(q + 1);
  std::string newPath = std::string(u.encoded_path()) + before;
  auto encPath = urls::make_pct_string_view(newPath);
  if (!encPath) return base::Fail("invalid path " + base::Quote(newPath));
  u.set_encoded_path(*encPath);
  if (after.empty()) {
    u.remove_query();
  } else {
    auto encQuery = urls::make_pct_string_view(after);
    if (!encQuery) return base::Fail("invalid query " + base::Quote(after));
    u.set_encoded_query(*encQuery);
  }
  // A WebSocket URL has no fragment; the dial would refuse it.
  u.remove_fragment();
  std::string out(u.buffer());
  // Only a URL the dial takes (an empty or zero port is not one).
  if (auto st = net::ParseURL(out); !st) return base::Fail("server " + base::Quote(s) + ": " + st.error().message());
  return out;
}

std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

bool hostTransportAllowed(const std::string& url) {
  if (!net::SafeURLText(url)) return false;
  auto parsed = urls::parse_uri(url);
  if (!parsed) return false;
  std::string scheme(parsed->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") return true;
  if (scheme != "ws") return false;
  switch (parsed->host_type()) {
    case urls::host_type::ipv4:
      return parsed->host_ipv4_address().to_bytes()[0] == 127;
    case urls::host_type::ipv6: {
      auto a = parsed->host_ipv6_address();
      if (a.is_loopback()) return true;
      return a.is_v4_mapped() && a.to_bytes()[12] == 127;
    }
    default:
      return false;
  }
}

}  // namespace client
