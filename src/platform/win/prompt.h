// The consent and recording prompts: a Yes/No message box on the caller's
// thread that closes by itself when the time is up.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// True only for an explicit Yes. A zero or negative timeout refuses without
// showing anything; the box closes itself at the timeout and refuses.
bool askYesNo(const std::string& message, const std::string& caption, std::chrono::milliseconds timeout);

}  // namespace platform
