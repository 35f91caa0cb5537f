// The inventory script's document. PowerShell's JSON writer turns a list of
// one into its element and may leave empty lists out, so lists are put right
// on the generic form before the record is read.
#include <boost/json.hpp>

#include "base/text.h"
#include "inventory/inventory.h"
#include "inventory/records_json.h"

namespace inventory {

namespace {

namespace bj = boost::json;

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Missing or null: an empty list; a single value: a list of it.
void list(bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) {
    o[key] = bj::array();
  } else if (!it->value().is_array()) {
    bj::array a;
    a.push_back(std::move(it->value()));
    it->value() = std::move(a);
  }
}

bj::object& object(bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_object()) o[key] = bj::object();
  return o[key].as_object();
}

// Bytes that are not valid UTF-8 removed.
std::string validUTF8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = base::UTF8Length(s, i);
    if (n == 0) {
      i++;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// At most max bytes, cut before a character, control characters as blanks.
std::string shortText(std::string_view s, size_t max) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = base::UTF8Length(s, i);
    if (n == 0) n = 1;  // the encoder replaces it; one byte is one byte here
    if (out.size() + n > max) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1 && (c < 0x20 || c == 0x7F)) out += ' ';
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Any local user can add uninstall entries, so the list is bounded here as
// in the script (which keeps the machine-wide entries first): the first
// kMaxSoftware entries, their texts cut. What is left cannot blow the
// inventory message past its limit.
void boundSoftware(bj::array& software) {
  if (software.size() > kMaxSoftware) software.resize(kMaxSoftware);
  struct limit {
    std::string_view key;
    size_t max;
  };
  constexpr limit kLimits[] = {
      {"name", kMaxSoftwareName}, {"version", kMaxSoftwareVersion}, {"publisher", kMaxSoftwarePublisher}};
  for (auto& entry : software) {
    if (!entry.is_object()) continue;
    for (const auto& l : kLimits) {
      auto it = entry.as_object().find(l.key);
      if (it != entry.as_object().end() && it->value().is_string())
        it->value() = shortText(std::string_view(it->value().as_string()), l.max);
    }
  }
}

}  // namespace

base::Result<Inventory> Parse(std::string_view output) {
  std::string_view s = trimSpace(output);
  if (s.starts_with(kBOM)) s = trimSpace(s.substr(kBOM.size()));
  auto doc = protocol::json::Parse(s);
  if (!doc || !doc->is_object()) {
    base::Error cause = doc ? base::Error("not an object") : doc.error();
    return base::Fail(base::WrapText("Inventar ist kein gültiges JSON: " + cause.message(), cause));
  }
  bj::object& top = doc->as_object();
  for (auto key : {"disks", "volumes", "adapters", "software"}) list(top, key);
  bj::object& hw = object(top, "hardware");
  list(hw, "memory");
  list(hw, "gpus");
  bj::object& upd = object(top, "updates");
  list(upd, "pending");
  list(upd, "hotfixes");
  boundSoftware(top["software"].as_array());
  for (auto& a : top["adapters"].as_array()) {
    if (a.is_object()) list(a.as_object(), "ips");
  }
  auto inv = protocol::json::Decode<Inventory>(bj::serialize(*doc));
  if (!inv) return base::Fail(base::WrapText("Inventar hat ein unerwartetes Format: " + inv.error().message(), inv.error()));
  return *inv;
}

std::string Encode(const Inventory& inv) { return protocol::json::Encode(inv); }
std::string Encode(const UpdateRun& run) { return protocol::json::Encode(run); }

std::string tail(std::string_view text, size_t n) {
  std::string_view s = trimSpace(text);
  if (s.size() <= n) return std::string(s);
  return validUTF8(s.substr(s.size() - n));
}

void capped::write(std::string_view b) {
  std::lock_guard lock(mu_);
  if (b.size() >= kCappedBytes) {
    buf_.assign(b.substr(b.size() - kCappedBytes));
    return;
  }
  buf_.append(b);
  if (buf_.size() > kCappedBytes) buf_.erase(0, buf_.size() - kCappedBytes);
}

std::string capped::text() const {
  std::lock_guard lock(mu_);
  return buf_;
}

}  // namespace inventory
