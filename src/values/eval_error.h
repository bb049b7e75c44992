#pragma once
// The error of a failing evaluation: thrown inside the evaluator and caught
// only at the boundary of one rule or one stand-alone expression.

#include <exception>
#include <string>
#include <utility>

namespace pelg {

/// The error of a failing evaluation; its text is the message unchanged.
class EvalError : public std::exception {
 public:
  explicit EvalError(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};
/// Raises an EvalError with the message.
[[noreturn]] void fail(std::string message);

}  // namespace pelg
