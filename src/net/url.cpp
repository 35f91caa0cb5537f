#include "net/url.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // the one compiled copy of Boost.URL in the program
#include <boost/url/url_view.hpp>
#include <cctype>

namespace net {

base::Result<URL> ParseURL(std::string_view text) {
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
