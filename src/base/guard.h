// Nothing thrown leaves a thread or a job: the top of each runs through
// Guard, which turns an exception into an error value. Starting a thread can
// fail too (std::system_error when the system has no threads left); StartThread
// reports that as an error instead of ending the process.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace base {

// The text of the exception being handled ("unknown exception" for a non-std one).
std::string CurrentExceptionText();

// Runs fn and returns its status; an exception becomes "<what>: <text>".
template <typename F>
Status Guard(std::string_view what, F&& fn) {
  try {
    if constexpr (std::is_same_v<decltype(fn()), Status>) {
      return fn();
    } else {
      fn();
      return {};
    }
  } catch (...) {
    return Fail(std::string(what) + ": " + CurrentExceptionText());
  }
}

// Starts a thread that runs fn under Guard; what it throws is handed to
// onError (which must not throw), or dropped when onError is empty.
Result<std::jthread> StartThread(std::string_view what, std::function<void()> fn,
                                 std::function<void(const Error&)> onError = {});

}  // namespace base
