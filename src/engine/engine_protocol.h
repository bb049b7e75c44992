#pragma once
// The engine protocol: JSON Lines in, JSON Lines out. A host writes one request
// object per line and reads one response line per request, in order. An Engine
// is the state of one conversation: its version, the host's custom operators
// and the rulesets loaded so far.

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/host_operators.h"
#include "values/problem.h"
#include "model/ruleset.h"
#include "values/value.h"
#include "values/value_arena.h"
#include "platform/result.h"

namespace pelg {

/// The fixed name of this engine implementation, reported by "version".
inline constexpr std::string_view kEngineName = "pellagon-cpp";

/// The error of one protocol request.
struct ProtocolError {
  std::string Code;
  std::string Message;
  /// Written as "problems" only when present, even when empty.
  std::optional<std::vector<Problem>> Problems;

  /// {code, message, problems?}; a problem's rule only when not empty.
  ObjectPtr value() const;
};

/// A BAD_REQUEST error with the message and no problem list.
ProtocolError badRequest(std::string message);

/// One conversation of the engine protocol. Not to be shared between threads.
class Engine {
 public:
  /// An engine with an empty ruleset table; "version" reports version as engineVersion.
  Engine(std::string version, Operators operators);

  /// Reads request lines until the input ends and writes one response line for
  /// each non-blank one, each in one write with its line feed, before reading
  /// on. Returns no error at the end of the input, else the first read error
  /// (after answering the bytes read before it) or write error. A closed output
  /// is a write error: Serve ignores SIGPIPE for the process.
  Status Serve(std::istream& input, std::ostream& output);

  /// One request line (its line feed may be included) to one response, without
  /// the final line feed. Never fails: every problem, memory exhaustion
  /// included, becomes an error response.
  std::string HandleLine(std::string_view line);

  /// The rulesets loaded so far, by id.
  const std::map<std::string, RuleSetPtr, std::less<>>& rulesets() const { return rulesets_; }

 private:
  /// A command's result, or the error its response carries.
  using Outcome = Result<Value, ProtocolError>;

  /// The response of HandleLine written into out, which is emptied first (its memory is kept for the next line).
  void handleLineInto(std::string_view line, std::string& out);
  /// Appends the response envelope of one request value (id?, ok, result or
  /// error) as JSON text; results that can be written directly are.
  void respond(const Value& request, std::string& out);
  /// With text, a command may append its result there as JSON text instead
  /// (the outcome's result is then unused).
  Outcome dispatch(const Object& request, std::string* text = nullptr);
  Outcome version() const;
  Outcome load(const Object& request);
  Outcome compile(const Object& request) const;
  Outcome manifestOrEvaluate(const Object& request, bool evaluate, std::string* text = nullptr) const;
  Outcome expression(const Object& request) const;
  /// The ruleset a request names by its members bundle, manifest and ruleset
  /// (each null when absent): an inline bundle or manifest, else a loaded id.
  Result<RuleSetPtr, ProtocolError> ruleset(const Value* bundle, const Value* manifest, const Value* id) const;

  std::string version_;
  Operators operators_;
  std::map<std::string, RuleSetPtr, std::less<>> rulesets_;
  /// The tree of the request being handled, for requests that keep no part of it.
  std::unique_ptr<ValueArena> arena_ = std::make_unique<ValueArena>();
};

/// A new engine with an empty ruleset table: version is the program version
/// (the command line passes its recorded one), operators may be empty.
inline Engine NewEngine(std::string version, Operators operators) {
  return Engine(std::move(version), std::move(operators));
}

/// Load of the compile command's document: parents are found among the
/// registry's members and the document itself under its metadata id (unless
/// the registry names that id already), schema files among schemas' members.
/// Either table may be null.
Result<RuleSetPtr> loadWithTables(const Value& document, const ConstObjectPtr& registry, const ConstObjectPtr& schemas);

/// The response to a line that cannot be held or handled in the memory there is.
std::string_view outOfMemoryResponse();

/// Ignores SIGPIPE for the whole process, so that writing to a closed pipe is
/// a write error instead of the end of the process.
void ignoreBrokenPipe();

}  // namespace pelg
