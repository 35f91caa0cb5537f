#include "cmd/flags.h"

#include <algorithm>

#include "base/text.h"

namespace cmd {

const base::Error ErrHelp = base::Sentinel("flag: help requested");

void FlagSet::String(std::string* target, const std::string& name, const std::string& def,
                     const std::string& usage) {
  *target = def;
  flags_.push_back({name, usage, def, false, target, nullptr});
}

void FlagSet::Bool(bool* target, const std::string& name, bool def, const std::string& usage) {
  *target = def;
  flags_.push_back({name, usage, def ? "true" : "false", true, nullptr, target});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

namespace {

bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (s == y) return out = true, true;
  for (auto n : no)
    if (s == n) return out = false, true;
  return false;
}

}  // namespace

base::Status FlagSet::parseOne(const std::vector<std::string>& args, size_t& i, bool& stop) {
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') {
    stop = true;
    return {};
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags
      i++;
      stop = true;
      return {};
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::Fail("bad flag syntax: " + s);
  i++;
  bool hasValue = false;
  std::string value;
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name = name.substr(0, eq);
  }
  const Flag* f = find(name);
  if (!f) {
    if (name == "help" || name == "h") return base::Fail(ErrHelp);
    return base::Fail("flag provided but not defined: -" + name);
  }
  if (f->isBool) {
    bool v = true;
    if (hasValue && !parseBool(value, v))
      return base::Fail("invalid boolean value " + base::Quote(value) + " for -" + name + ": parse error");
    *f->boolean = v;
    return {};
  }
  if (!hasValue) {
    if (i >= args.size()) return base::Fail("flag needs an argument: -" + name);
    value = args[i++];
  }
  *f->str = value;
  return {};
}

base::Status FlagSet::Parse(const std::vector<std::string>& args, std::string& errOut) {
  size_t i = 0;
  bool stop = false;
  while (i < args.size() && !stop) {
    auto st = parseOne(args, i, stop);
    if (!st) {
      if (!base::Is(st.error(), ErrHelp)) errOut += st.error().message() + "\n";
      errOut += Usage();
      return st;
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return {};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  auto sorted = flags_;
  std::sort(sorted.begin(), sorted.end(), [](const Flag& a, const Flag& b) { return a.name < b.name; });
  for (const auto& f : sorted) {
    out += "  -" + f.name;
    if (!f.isBool) out += " string";
    out += "\n    \t" + f.usage;
    if (f.isBool ? f.def != "false" : !f.def.empty()) out += " (default " + (f.isBool ? f.def : base::Quote(f.def)) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace cmd
