#pragma once
// The outcome of one evaluation: the decision with the findings, field effects
// and commands the rules produced, and their one ordered JSON form.

#include <optional>
#include <string>
#include <vector>

#include "model/json_writer.h"
#include "model/normalize.h"
#include "model/value.h"
#include "platform/result.h"

namespace pelg {

/// The page, screen, section and component a rule's target names; "" when not named.
struct Place {
  std::string Page;
  std::string Screen;
  std::string Section;
  std::string Component;

  /// Whether no place is named.
  bool empty() const { return Page.empty() && Screen.empty() && Section.empty() && Component.empty(); }
};

/// One finding of a validation rule, or of a rule that could not be evaluated.
struct Finding : JsonValuer {
  std::string Rule;
  std::string Code;
  std::string Severity;
  std::string Message;
  std::vector<std::string> Fields;
  bool Blocking = false;
  std::string Status;
  std::string Resolution;
  std::string Source;
  std::optional<Place> Location;
  std::vector<std::string> AcceptableBy;
  std::string Detail;

  /// rule, code, severity, message, fields, blocking, status, resolution, source,
  /// then location, acceptableBy and detail only when set.
  ObjectPtr jsonValue() const override;
  /// The compact JSON text of jsonValue.
  Result<std::string> MarshalJSON() const;
  /// Appends writeJSON of jsonValue, without building it.
  void appendJSON(std::string& out) const;
  /// The same in a compact style (its escaping and UTF-8 replacement).
  void appendJSON(std::string& out, const JSONStyle& style) const;
};

/// One effect on a field: a computed value ("value") or a set of field states ("state").
struct Effect : JsonValuer {
  std::string Type;
  std::string Field;
  pelg::Value Value;
  ObjectPtr Set;
  std::string Rule;

  /// type, field, then set (state effects) or value (the others), then rule.
  ObjectPtr jsonValue() const override;
  Result<std::string> MarshalJSON() const;
  /// Appends writeJSON of jsonValue, without building it.
  void appendJSON(std::string& out) const;
  /// The same in a compact style (its escaping and UTF-8 replacement).
  void appendJSON(std::string& out, const JSONStyle& style) const;
};

/// One command of an action rule.
struct Command : JsonValuer {
  std::string Name;
  std::string Type;
  std::string Rule;
  std::string IdempotencyKey;
  ObjectPtr Payload;
  std::string Ref;
  /// The definition gave `ref` as a string (possibly empty).
  bool hasRef = false;

  /// name, type, rule, idempotencyKey, payload, then ref when hasRef or Ref is set.
  ObjectPtr jsonValue() const override;
  Result<std::string> MarshalJSON() const;
  /// Appends writeJSON of jsonValue, without building it.
  void appendJSON(std::string& out) const;
  /// The same in a compact style (its escaping and UTF-8 replacement).
  void appendJSON(std::string& out, const JSONStyle& style) const;
};

/// The outcome of one evaluation (Result in the protocol's words; the name is
/// taken by Result<T> here).
struct EvaluationResult : JsonValuer {
  std::string Ruleset;
  std::string Version;
  std::string Checksum;
  std::string Decision;
  std::vector<Finding> Findings;
  std::vector<Effect> Effects;
  std::vector<Command> Commands;

  /// Whether the decision is "allow".
  bool Allowed() const { return Decision == "allow"; }
  /// ruleset, version, checksum, decision, findings, effects, commands; lists always present.
  ObjectPtr jsonValue() const override;
  Result<std::string> MarshalJSON() const;
  /// Appends writeJSON of jsonValue, without building it.
  void appendJSON(std::string& out) const;
  /// The same in a compact style (its escaping and UTF-8 replacement).
  void appendJSON(std::string& out, const JSONStyle& style) const;
};

}  // namespace pelg
