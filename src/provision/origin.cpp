#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

#include "net/url.h"
#include "provision/provision.h"

namespace provision {

std::optional<std::string> HTTPSOrigin(std::string_view text) {
  // Boost.URL 1.81 asserts on some texts (such as "http3:?"): check first.
  if (!net::SafeURLText(text)) return std::nullopt;
  auto u = boost::urls::parse_uri(text);
  if (!u) return std::nullopt;
  if (u->scheme_id() != boost::urls::scheme::https) return std::nullopt;
  if (u->encoded_host().empty() || u->has_userinfo()) return std::nullopt;
  if (!(u->encoded_path().empty() || u->encoded_path() == "/")) return std::nullopt;
  if (u->has_query() || u->has_fragment()) return std::nullopt;
  return "https://" + std::string(u->encoded_host_and_port());
}

bool PrivateTransport(std::string_view text) {
  if (!net::SafeURLText(text)) return false;
  auto u = boost::urls::parse_uri(text);
  if (!u || u->encoded_host().empty()) return false;
  // Boost.URL 1.81 reads "http://127.0.0.1.h.example" as the host 127.0.0.1
  // with the path ".h.example"; after a host a path begins with "/".
  if (!u->encoded_path().empty() && u->encoded_path().front() != '/') return false;
  if (u->scheme_id() == boost::urls::scheme::https) return true;
  if (u->scheme_id() != boost::urls::scheme::http) return false;
  switch (u->host_type()) {
    case boost::urls::host_type::ipv4:
      return u->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return u->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return boost::urls::grammar::ci_is_equal(u->encoded_host_name(), "localhost");
    default:
      return false;
  }
}

}  // namespace provision
