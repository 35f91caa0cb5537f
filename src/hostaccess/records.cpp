#include "hostaccess/records.h"

#include "protocol/json.h"

namespace hostaccess {

namespace json = protocol::json;

const base::Error ErrIncomplete = base::Sentinel("incomplete host access rules");

template <class V>
void jsonMembers(V& v, HostAccess& a) {
  v.Member("tenants", a.Tenants, json::Always);
  v.Member("direct", a.Direct, json::Always);
}

namespace {

// The change on the wire: an optional boolean has no place in the shared
// helper, so "direct" travels as raw JSON text ("true", "false" or nothing).
struct WireChange {
  std::string Direct;
  std::string RemoveTenant;
};
template <class V>
void jsonMembers(V& v, WireChange& c) {
  v.Raw("direct", c.Direct);
  v.Member("remove_tenant", c.RemoveTenant);
}

}  // namespace

std::string EncodeHostAccess(const HostAccess& a) { return json::Encode(a); }

base::Result<HostAccess> DecodeHostAccess(std::string_view text) {
  std::string tenants, direct;
  auto a = json::DecodeWith<HostAccess>(text, json::Overflow::Fail, [&](json::Reader& r, HostAccess& rec) {
    jsonMembers(r, rec);
    r.Raw("tenants", tenants);
    r.Raw("direct", direct);
  });
  if (!a) return a;
  if (tenants.empty() || direct.empty()) return base::Fail(ErrIncomplete);
  return a;
}

std::string EncodeHostAccessChange(const HostAccessChange& c) {
  WireChange w;
  if (c.Direct) w.Direct = *c.Direct ? "true" : "false";
  w.RemoveTenant = c.RemoveTenant;
  return json::Encode(w);
}

base::Result<HostAccessChange> DecodeHostAccessChange(std::string_view text) {
  auto w = json::Decode<WireChange>(text);
  if (!w) return base::Fail(w.error());
  HostAccessChange c;
  c.RemoveTenant = w->RemoveTenant;
  if (w->Direct == "true") c.Direct = true;
  else if (w->Direct == "false") c.Direct = false;
  else if (!w->Direct.empty()) return base::Fail("json: \"direct\": not a boolean");
  return c;
}

}  // namespace hostaccess
