// Environment blocks for the programs the service starts: the helper runs
// as LocalSystem with the user's environment, all but its temporary folder,
// which must be one of the service's own (the user's would let the user aim
// or read what LocalSystem and its scripts write there).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsvc {

// block: "NAME=value" strings, each ending in a zero, the block ending in
// one more. Returns the block with each of vars set: an entry of that name
// (in any letter case) takes the new value in its place, a missing one is
// added at the end. Entries such as "=C:=C:\" keep their place.
std::wstring SetInEnvironment(std::wstring_view block,
                              const std::vector<std::pair<std::wstring, std::wstring>>& vars);

// The length of a block up to and including its closing zero.
size_t EnvironmentLength(const wchar_t* block);

}  // namespace winsvc
