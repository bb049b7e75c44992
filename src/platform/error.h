#pragma once
// Errors are values that carry one message. An error may wrap another ("%w"):
// the text of the outer error holds the inner one, and the inner error's
// detail (a LoadError's problems, say) stays recognisable to callers.

#include <memory>
#include <string>
#include <utility>

namespace pelg {

/// The typed part of an error that callers may look for (see Error::find).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  /// An error with a typed detail that callers can find again through any wrapping.
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  /// "prefix" + inner's text, keeping inner recognisable (the "%w" of a message).
  static Error wrap(const std::string& prefix, const Error& inner) {
    Error e(prefix + inner.message_);
    e.cause_ = std::make_shared<const Error>(inner);
    return e;
  }

  const std::string& message() const { return message_; }

  /// The first detail of type T along the chain of wrapped errors, or nullptr.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (auto* d = dynamic_cast<const T*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

  /// The innermost error of the chain (the one that was wrapped first).
  const Error& root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
  }

 private:
  std::string message_;
  std::shared_ptr<const ErrorDetail> detail_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace pelg
