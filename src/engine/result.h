#pragma once
// The outcome of one evaluation: the decision with the findings, field effects
// and commands the rules produced, and their one ordered JSON form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "values/json_writer.h"
#include "values/normalize.h"
#include "values/value.h"
#include "platform/result.h"

namespace pelg {

/// A word of a closed set: held as its enumerator, and written as its text only
/// where a record is read or written. Words gives the set: an unscoped enum Kind
/// (its enumerators are reached through the word type, e.g. Verdict::Allow) and
/// kWords, the text of each enumerator in order. The first enumerator is the
/// word of a record not filled in yet, written "".
template <class Words>
class Word : public Words {
 public:
  using Kind = typename Words::Kind;

  constexpr Word() = default;
  constexpr Word(Kind kind) : kind_(kind) {}
  /// A word of the set spelt out in the source; any other text does not compile.
  template <size_t N>
  consteval Word(const char (&text)[N]) : kind_(kindOf(std::string_view(text, N - 1))) {}

  constexpr Kind kind() const { return kind_; }
  constexpr std::string_view text() const { return Words::kWords[kind_]; }

  friend constexpr bool operator==(Word a, Word b) { return a.kind_ == b.kind_; }
  /// Compares the written text.
  template <class Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, Word>)
  friend constexpr bool operator==(Word word, const Text& text) {
    return word.text() == std::string_view(text);
  }
  friend std::ostream& operator<<(std::ostream& out, Word word) { return out << word.text(); }

 private:
  static consteval Kind kindOf(std::string_view text) {
    for (size_t i = 0; i < std::size(Words::kWords); ++i) {
      if (Words::kWords[i] == text) return static_cast<Kind>(i);
    }
    throw "not a word of this set";
  }

  Kind kind_{};
};

struct VerdictWords {
  enum Kind : uint8_t { Unset, Allow, Deny };
  static constexpr std::string_view kWords[] = {"", "allow", "deny"};
};
/// The decision of an evaluation: "allow" or "deny".
using Verdict = Word<VerdictWords>;

struct FindingStatusWords {
  enum Kind : uint8_t { Unset, Open, Acknowledged, Accepted };
  static constexpr std::string_view kWords[] = {"", "open", "acknowledged", "accepted"};
};
/// Where a finding stands: "open", "acknowledged" or "accepted".
using FindingStatus = Word<FindingStatusWords>;

struct FindingResolutionWords {
  enum Kind : uint8_t { Unset, None, Acknowledge, AcceptRisk };
  static constexpr std::string_view kWords[] = {"", "none", "acknowledge", "accept-risk"};
};
/// What a user may do about a finding: "none", "acknowledge" or "accept-risk".
using FindingResolution = Word<FindingResolutionWords>;

/// The severity of a finding: one of the three levels, or any other text a
/// rule gave (a manifest from outside may hold one), kept as written.
class FindingSeverity {
 public:
  enum Level : uint8_t { Other, Info, Warning, Error };

  FindingSeverity() = default;
  FindingSeverity(Level level) : level_(level) {}
  template <size_t N>
  FindingSeverity(const char (&text)[N]) : FindingSeverity(read(std::string_view(text, N - 1))) {}
  /// The severity named by a rule's text.
  static FindingSeverity read(std::string_view text);

  Level level() const { return level_; }
  /// "info", "warning", "error", or the other text.
  std::string_view text() const;

  friend bool operator==(const FindingSeverity&, const FindingSeverity&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FindingSeverity& severity) {
    return out << severity.text();
  }

 private:
  Level level_ = Other;
  std::string other_;
};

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
struct Finding : JSONValuer {
  std::string Rule;
  std::string Code;
  FindingSeverity Severity;
  std::string Message;
  std::vector<std::string> Fields;
  bool Blocking = false;
  FindingStatus Status;
  FindingResolution Resolution;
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
struct Effect : JSONValuer {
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
struct Command : JSONValuer {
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
struct EvaluationResult : JSONValuer {
  std::string Ruleset;
  std::string Version;
  std::string Checksum;
  Verdict Decision;
  std::vector<Finding> Findings;
  std::vector<Effect> Effects;
  std::vector<Command> Commands;

  /// Whether the decision is "allow".
  bool Allowed() const { return Decision == Verdict::Allow; }
  /// ruleset, version, checksum, decision, findings, effects, commands; lists always present.
  ObjectPtr jsonValue() const override;
  Result<std::string> MarshalJSON() const;
  /// Appends writeJSON of jsonValue, without building it.
  void appendJSON(std::string& out) const;
  /// The same in a compact style (its escaping and UTF-8 replacement).
  void appendJSON(std::string& out, const JSONStyle& style) const;
};

}  // namespace pelg
