#include <boost/json.hpp>
#include <cctype>

#include "devserver/devserver.h"

namespace devserver {

namespace {

namespace json = boost::json;

bool secretName(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"token", "password", "credential", "secret"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return n == "key" || n.ends_with("_key");
}

void mask(json::value& v) {
  if (auto* obj = v.if_object()) {
    for (auto& member : *obj) {
      // A flag such as "can_set_password" holds no secret and tells what an agent can do.
      if (secretName(member.key()) && !member.value().is_bool()) {
        member.value() = "***";
      } else {
        mask(member.value());
      }
    }
  } else if (auto* arr = v.if_array()) {
    for (auto& item : *arr) mask(item);
  }
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return "(" + std::to_string(text.size()) + " bytes, not JSON)";
  mask(v);
  return json::serialize(v);
}

}  // namespace devserver
