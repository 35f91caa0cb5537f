// Errors as values: a message, an optional wrapped cause, and an identity for
// sentinel errors that callers compare with Is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Error {
 public:
  Error() = default;  // "no error"; only useful as a placeholder
  explicit Error(std::string message);

  // The full text, including the texts of wrapped causes.
  const std::string& message() const;
  // Identity of a sentinel: two errors made by the same Sentinel() call match.
  const void* identity() const;

  explicit operator bool() const { return rep_ != nullptr; }

  friend Error Sentinel(std::string message);
  friend Error Wrap(std::string_view prefix, const Error& cause);
  friend Error WrapText(std::string text, const Error& cause);

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;
    const void* id = nullptr;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
  friend bool Is(const Error& err, const Error& target);
};

// A sentinel error: a value with an identity of its own.
Error Sentinel(std::string message);

// "prefix: <cause>", keeping the cause recognisable to Is().
Error Wrap(std::string_view prefix, const Error& cause);
// An error with the given full text that still wraps cause (for texts like
// "Konfiguration: %w" where the prefix is part of a fixed message).
Error WrapText(std::string text, const Error& cause);

// True when err or any error it wraps has target's identity.
bool Is(const Error& err, const Error& target);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace base
