// The consent and recording prompts: a Yes/No message box on the caller's
// thread that closes by itself when the time is up.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace platform {

// True only for an explicit Yes. A zero or negative timeout refuses without
// showing anything; the box closes itself at the timeout and refuses, and
// within a tenth of a second once abandoned is set (the window it belongs to
// has gone).
bool askYesNo(const std::string& message, const std::string& caption, std::chrono::milliseconds timeout,
              const std::atomic<bool>& abandoned);

}  // namespace platform
