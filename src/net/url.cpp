#include "net/url.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // the one compiled copy of Boost.URL in the program
#include <boost/url/url_view.hpp>
#include <cctype>

namespace net {

bool SafeURLText(std::string_view text) {
  static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kMarks.find(c) == std::string_view::npos) return false;
  }
  // A scheme is followed by "//": "scheme:" with an empty or rootless path
  // is what trips the library ("x:#", "wss:\").
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
    bool scheme = colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
    for (size_t i = 1; scheme && i < colon; i++) {
      char c = text[i];
      scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (scheme && text.substr(colon + 1, 2) != "//") return false;
  }
  size_t open = text.find('[');
  if (open == std::string_view::npos) return text.find(']') == std::string_view::npos;
  // One pair of brackets, around the host: "scheme://[" or "scheme://user@[".
  size_t authority = text.find("://");
  if (authority == std::string_view::npos || text.find_first_of("/?#") < authority) return false;
  authority += 3;
  std::string_view user = text.substr(authority, open - authority);
  if (open < authority || (!user.empty() && (user.back() != '@' || user.find_first_of("/?#[") != std::string_view::npos)))
    return false;
  size_t close = text.find(']', open);
  return close != std::string_view::npos && text.find('[', open + 1) == std::string_view::npos &&
         text.find(']', close + 1) == std::string_view::npos;
}

base::Result<URL> ParseURL(std::string_view text) {
  if (!SafeURLText(text)) return base::Fail("parse url: not a URL");
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return base::Fail("parse url: " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;

  URL out;
  out.scheme = u.scheme();
  for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint16_t defaultPort = 0;
  if (out.scheme == "ws" || out.scheme == "http") {
    defaultPort = 80;
  } else if (out.scheme == "wss" || out.scheme == "https") {
    defaultPort = 443;
  } else {
    return base::Fail("unsupported url scheme \"" + out.scheme + "\"");
  }

  out.host = u.host_address();
  if (out.host.empty()) return base::Fail("url without host");

  out.port = defaultPort;
  if (u.has_port()) {
    if (u.port().empty() || u.port_number() == 0) return base::Fail("invalid port in url");
    out.port = u.port_number();
  }

  out.target = u.encoded_target();
  if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
  return out;
}

bool IsIPLiteral(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace net
