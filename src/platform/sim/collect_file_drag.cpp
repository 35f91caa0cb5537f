// The stand-in has no drag and drop of other programs to collect from.
#include "platform/file_drag.h"

namespace platform {

base::Result<std::vector<std::string>> CollectFileDrag() { return base::Fail("not supported on this platform"); }

}  // namespace platform
