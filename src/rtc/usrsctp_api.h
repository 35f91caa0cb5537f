// <usrsctp.h> for this component. On Windows it defines the fixed-width
// integer names (uint32_t, ...) as macros, which break later standard
// headers such as <compare>; they are removed again right after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <usrsctp.h>

#ifdef _WIN32
#undef uint8_t
#undef uint16_t
#undef uint32_t
#undef uint64_t
#undef int8_t
#undef int16_t
#undef int32_t
#undef int64_t
#endif
