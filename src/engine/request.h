#pragma once
// The shape check of an evaluation request and the error of a malformed one.

#include <string>

#include "model/value.h"
#include "platform/error.h"
#include "platform/result.h"

namespace pelg {

/// The deepest nesting of lists and objects allowed in data, original, actor and ctx.
inline constexpr int kMaxRequestDepth = 64;

/// Fails with the first problem of the request's shape unless it has the shape of a request.
Status checkRequest(const Value& request);

/// The detail of a malformed request; its text is "pellagon: " + Message.
class RequestError : public ErrorDetail {
 public:
  explicit RequestError(std::string message) : Message(std::move(message)) {}
  /// "pellagon: " + Message.
  std::string Error() const { return "pellagon: " + Message; }
  std::string Message;
};

/// An Error carrying a RequestError with the problem.
Error requestError(std::string problem);

}  // namespace pelg
