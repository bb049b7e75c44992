#pragma once
// The shape check of an evaluation request and the error of a malformed one.

#include <cstdint>
#include <string>

#include "values/value.h"
#include "platform/error.h"
#include "platform/result.h"

namespace pelg {

/// The deepest nesting of lists and objects allowed in data, original, actor and ctx.
inline constexpr int kMaxRequestDepth = 64;

/// The members of a request that evaluation reads, as checkRequest found them
/// (null when absent; a member given as null is kept as it is), and the units
/// of the whole request that its evaluation budget counts (inputUnits).
struct RequestMembers {
  const Value* Entity = nullptr;
  const Value* Operation = nullptr;
  const Value* Data = nullptr;
  const Value* Original = nullptr;
  const Value* Actor = nullptr;
  const Value* Ctx = nullptr;
  const Value* View = nullptr;
  const Value* Resolutions = nullptr;
  const Value* Trigger = nullptr;
  const Value* Locale = nullptr;
  int64_t Units = 0;
};

/// Fails with the first problem of the request's shape unless it has the
/// shape of a request; then fills members, when given, from the request
/// (which they point into).
Status checkRequest(const Value& request, RequestMembers* members = nullptr);

/// The detail of a malformed request; its text is "pellagon: " + Message.
class RequestError : public ErrorDetail {
 public:
  explicit RequestError(std::string message) : Message(std::move(message)) {}
  /// "pellagon: " + Message.
  std::string error() const { return "pellagon: " + Message; }
  std::string Message;
};

/// An Error carrying a RequestError with the problem.
Error requestError(std::string problem);

}  // namespace pelg
