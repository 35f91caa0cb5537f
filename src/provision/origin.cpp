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

}  // namespace provision
