#include "platform/file_drag.h"

#include <boost/json.hpp>

namespace platform {

std::string FileDragOutput(const std::vector<std::string>& paths) {
  if (paths.empty()) return "null";
  boost::json::array a;
  for (const auto& p : paths) a.emplace_back(p);
  return boost::json::serialize(a);
}

base::Result<std::vector<std::string>> ParseFileDragOutput(std::string_view out) {
  auto fail = [](const std::string& why) { return base::Fail(base::Wrap("Windows-Dateiauswahl lesen", base::Error(why))); };
  boost::system::error_code ec;
  auto v = boost::json::parse(out, ec);
  if (ec) return fail(ec.message());
  std::vector<std::string> paths;
  if (v.is_null()) return paths;
  if (!v.is_array()) return fail("not a JSON array");
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return fail("not a JSON array of strings");
    paths.emplace_back(e.as_string());
  }
  return paths;
}

}  // namespace platform
