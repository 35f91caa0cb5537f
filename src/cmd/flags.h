// A command-line flag set with the rules of Go's flag package: one or two
// leading dashes, "=value" or the next argument as value, boolean flags
// without value, parsing stops at the first non-flag argument or after "--".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace cmd {

extern const base::Error ErrHelp;  // "flag: help requested"

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string* target, const std::string& name, const std::string& def, const std::string& usage);
  void Bool(bool* target, const std::string& name, bool def, const std::string& usage);

  // Parses the arguments. On an error (and for -h/-help) the error and the
  // usage summary are written to errOut, and the error is returned.
  base::Status Parse(const std::vector<std::string>& args, std::string& errOut);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  std::string Usage() const;

 private:
  struct Flag {
    std::string name, usage, def;
    bool isBool = false;
    std::string* str = nullptr;
    bool* boolean = nullptr;
  };
  base::Status parseOne(const std::vector<std::string>& args, size_t& i, bool& stop);
  const Flag* find(const std::string& name) const;
  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace cmd
