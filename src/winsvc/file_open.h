// Opening the service log for appending, with owner-only rights where the
// platform honours them (file_open_posix.cpp, file_open_win.cpp).
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace winsvc {

base::Result<std::FILE*> openForAppend(const std::string& path);

}  // namespace winsvc
