#include "base/error.h"

namespace base {

Error::Error(std::string message)
    : rep_(std::make_shared<Rep>(Rep{std::move(message), nullptr, nullptr})) {}

const std::string& Error::message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

const void* Error::identity() const { return rep_ ? rep_->id : nullptr; }

Error Sentinel(std::string message) {
  auto rep = std::make_shared<Error::Rep>();
  rep->message = std::move(message);
  rep->id = rep.get();
  return Error(std::shared_ptr<const Error::Rep>(rep));
}

Error Wrap(std::string_view prefix, const Error& cause) {
  return WrapText(std::string(prefix) + ": " + cause.message(), cause);
}

Error WrapText(std::string text, const Error& cause) {
  auto rep = std::make_shared<Error::Rep>();
  rep->message = std::move(text);
  rep->cause = cause.rep_;
  return Error(std::shared_ptr<const Error::Rep>(rep));
}

bool Is(const Error& err, const Error& target) {
  if (!target.rep_ || !target.rep_->id) return false;
  for (const Error::Rep* r = err.rep_.get(); r; r = r->cause.get())
    if (r->id == target.rep_->id) return true;
  return false;
}

}  // namespace base
