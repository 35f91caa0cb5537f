#include "winsvc/winsvc.h"

namespace winsvc {

std::string QuoteArg(const std::string& s) {
  if (s.empty()) return "\"\"";
  bool needsBackslash = false, hasSpace = false;
  for (char c : s) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return s;
  if (!needsBackslash) return "\"" + s + "\"";
  // Backslashes count only before a quote (and before the closing quote).
  std::string out;
  if (hasSpace) out += '"';
  size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      slashes++;
    } else {
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

std::string serviceBinaryPath(const std::string& exe) { return QuoteArg(exe) + " --mode=host"; }

namespace {

std::string ambervoltaIn(const std::string& knownFolder, const std::string& envValue, const char* fallback) {
  std::string base = !knownFolder.empty() ? knownFolder : !envValue.empty() ? envValue : fallback;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  return base + "Ambervolta";
}

}  // namespace

std::string configDirFrom(const std::string& knownFolder, const std::string& envValue) {
  return ambervoltaIn(knownFolder, envValue, "C:\\ProgramData");
}

std::string programDirFrom(const std::string& knownFolder, const std::string& envValue) {
  return ambervoltaIn(knownFolder, envValue, "C:\\Program Files");
}

}  // namespace winsvc
