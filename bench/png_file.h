// RGBA pictures to and from PNG files, for the benchmark fixtures.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/image.h"

namespace bench {

base::Result<platform::Image> ReadPNG(const std::string& path);
base::Status WritePNG(const std::string& path, const platform::Image& img);

}  // namespace bench
