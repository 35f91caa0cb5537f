#include "inventory/script_file.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "base/text.h"

namespace inventory {

const base::Error ErrScriptExists = base::Sentinel("script file already exists");

scriptFile::~scriptFile() { removeScript(path_); }

std::string randomSuffix() {
  std::random_device rd;
  char out[17];
  std::snprintf(out, sizeof out, "%08x%08x", static_cast<unsigned>(rd()), static_cast<unsigned>(rd()));
  return out;
}

base::Result<std::unique_ptr<scriptFile>> writeScript(const std::string& folder, std::string_view stem,
                                                      std::string_view text, const suffixFunc& suffix) {
  std::error_code ec;
  auto dir = base::PathOf(folder);
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail("create " + folder + ": " + ec.message());
  std::string bytes = "\xEF\xBB\xBF" + std::string(text);
  constexpr int kTries = 8;
  for (int i = 0;; i++) {
    std::string path = base::PathText(dir / base::PathOf(std::string(stem) + "-" + suffix() + ".ps1"));
    auto st = createScript(path, bytes);
    if (st) return std::make_unique<scriptFile>(std::move(path));
    if (!base::Is(st.error(), ErrScriptExists) || i + 1 == kTries) return base::Fail(st.error());
  }
}

}  // namespace inventory
