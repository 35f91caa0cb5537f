// JSON text read in place: one validating pass that builds nothing, then the
// pieces a record reader needs (members of an object, items of an array,
// texts, numbers) taken straight from the bytes. Nothing is built for a
// member nobody reads, so a message costs memory only for what is kept, and
// raw members stay exactly the bytes received.
//
// Everything except Validate expects text that Validate accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protocol::json::scan {

inline constexpr int kMaxDepth = 64;

// Exactly one JSON value with optional white space around it, nested at most
// kMaxDepth levels. Strings may hold any bytes except control characters;
// invalid UTF-8 is replaced when the text is read (see Text).
base::Status Validate(std::string_view text);

// The value without the white space around it.
std::string_view Trim(std::string_view value);

enum class Kind { Null, Bool, Number, String, Array, Object };
Kind KindOf(std::string_view value);

// Calls f(rawKey, value) for each member of an object in order; rawKey is the
// key's text between the quotes, escapes not yet resolved. f returns false to
// stop.
void Members(std::string_view object, const std::function<bool(std::string_view, std::string_view)>& f);
// Calls f(item) for each item of an array; f returns false to stop.
void Items(std::string_view array, const std::function<bool(std::string_view)>& f);
// True for "{}" and "[]" with any white space inside.
bool EmptyContainer(std::string_view value);

// The text of a string value (with its quotes) or of a raw key (without):
// escapes resolved, every byte that is not part of valid UTF-8 and every
// lone surrogate escape becomes U+FFFD.
std::string Text(std::string_view quoted);
std::string KeyText(std::string_view rawKey);
// True when a raw key reads as name, exactly or (fold) ignoring ASCII case.
bool KeyIs(std::string_view rawKey, std::string_view name, bool fold);

// Numbers. Integers take only integer literals in range; a float takes any
// number within the double range (read exactly, rounded once), and a number
// too small for a double reads as zero.
bool Int64(std::string_view number, int64_t& out);
bool Uint64(std::string_view number, uint64_t& out);
bool Float64(std::string_view number, double& out);

}  // namespace protocol::json::scan
