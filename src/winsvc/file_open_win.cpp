#include <cerrno>
#include <cstring>
#include <cwchar>

#include "base/text.h"
#include "winsvc/file_open.h"

namespace winsvc {

// The file takes the configuration folder's inherited access rules.
base::Result<std::FILE*> openForAppend(const std::string& path) {
  std::FILE* f = _wfopen(base::Widen(path).c_str(), L"ab");
  if (!f) return base::Fail("open " + path + ": " + std::strerror(errno));
  return f;
}

}  // namespace winsvc
