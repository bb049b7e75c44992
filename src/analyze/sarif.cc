// The SARIF 2.1.0 form of a report, for code-scanning tools. Objects that
// stand for maps have their members in ascending order; the rule and result
// records keep theirs. "<", ">" and "&" are escaped inside strings.

#include <set>

#include "analyze/report.h"
#include "values/json_writer.h"

namespace pelg::analyze {

namespace {

// Written as the document's "$schema" member.
constexpr std::string_view kSchemaLocation =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
constexpr std::string_view kInformationURI = "https://pelg.dev";
// Joined to the library name in every rule id and every result's ruleId, so a result points at its
// rule; library "drift" gives "pelg.analyze/drift".
constexpr std::string_view kRulePrefix = "pelg.analyze/";

Value str(std::string_view s) { return Value::string(std::string(s)); }

// Each pair is handed to Set in the order given; the order they come out in is left to Object.
ObjectPtr object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  ObjectPtr o = Object::make();
  for (const auto& [name, value] : members) o->Set(name, value);
  return o;
}

// A root-relative path as a URI reference: every byte but the unreserved
// characters and "/" percent-encoded.
std::string uriOf(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // The cast keeps bytes above 0x7F non-negative, so c >> 4 indexes the hex table from 8 to F;
    // every byte of a multibyte character is encoded separately.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // A space (0x20) gives c >> 4 = 2 and c & 0xF = 0, written as "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Value location(const std::string& file, int64_t line) {
  // The file is given relative to the %SRCROOT% base, which the consuming tool resolves.
  ObjectPtr artifact = object({{"uri", str(uriOf(file))}, {"uriBaseId", str("%SRCROOT%")}});
  // The line is passed as the decimal digits from std::to_string, so the full int64 value reaches
  // the output.
  ObjectPtr region = object({{"startLine", Value::numberText(std::to_string(line))}});
  ObjectPtr physical = object({{"artifactLocation", Value(artifact)}, {"region", Value(region)}});
  return Value(object({{"physicalLocation", Value(physical)}}));
}

// The id carries the prefix and the name only the library, so "drift" and a library named by a
// detector share one shape.
Value rule(std::string_view library, const std::string& text) {
  return Value(object({{"id", str(std::string(kRulePrefix) + std::string(library))},
                       {"name", str(library)},
                       {"shortDescription", Value(object({{"text", str(text)}}))}}));
}

Value result(const std::string& library, std::string_view level, const std::string& message, Value where,
             const std::string& fingerprint) {
  ObjectPtr o = object({{"ruleId", str(std::string(kRulePrefix) + library)},
                        {"level", str(level)},
                        {"message", Value(object({{"text", str(message)}}))},
                        {"locations", Value::list({std::move(where)})}});
  // Drift results pass an empty fingerprint and so carry no partialFingerprints member.
  if (!fingerprint.empty()) o->Set("partialFingerprints", Value(object({{"pelgFingerprint/v1", str(fingerprint)}})));
  return Value(o);
}

// Used to leave the current site out of its own list of others; two sites equal in all six fields
// also leave each other out.
bool sameSite(const Site& a, const Site& b) {
  return a.File == b.File && a.Line == b.Line && a.Language == b.Language && a.Name == b.Name && a.Op == b.Op &&
         a.Value == b.Value;
}

}  // namespace

Result<std::string> Report::sarif(std::string_view version) const {
  List rules;
  // The drift rule is listed first and is present even when no candidate drifts.
  rules.push_back(rule("drift", "The same concept is decided with different values in different languages."));
  std::set<std::string> seen;
  for (const Hit& h : Hits) {
    // One rule per distinct library, in order of first hit; the rule text takes the Kind of that
    // first hit.
    if (!seen.insert(h.Library).second) continue;
    rules.push_back(rule(h.Library, "Candidate business rule found by " + h.Library + " (" + h.Kind + ")."));
  }

  List results;
  for (const Hit& h : Hits) {
    std::string message = "Candidate business rule (" + h.Library + ", " + h.Kind + ")";
    // Without a value, the message stops after the library and kind, with no name or operator.
    if (!h.Value.empty()) message += ": " + h.Name + " " + h.Op + " " + h.Value;
    if (!h.CoveredBy.empty()) message += ". The ruleset " + h.CoveredBy + " names the same field or param.";
    // Every hit is reported at level "note"; drift results below are "warning".
    results.push_back(result(h.Library, "note", message, location(h.File, h.Line), h.Fingerprint));
  }
  for (const Candidate& c : Candidates) {
    if (!c.Drift) continue;
    // Each site of a drifting candidate gets its own warning naming all the others; three sites
    // give three results, each listing two.
    for (const Site& here : c.Sites) {
      std::string others;
      for (const Site& s : c.Sites) {
        if (sameSite(s, here)) continue;
        if (!others.empty()) others += ", ";
        others += s.File + ":" + std::to_string(s.Line) + " (" + s.Op + " " + s.Value + ")";
      }
      std::string message =
          "Possible drift: " + c.Key + " " + here.Op + " " + here.Value + " here, but " + others;
      results.push_back(result("drift", "warning", message, location(here.File, here.Line), ""));
    }
  }

  ObjectPtr driver = object({{"informationUri", str(kInformationURI)},
                             {"name", str("pelg analyze")},
                             {"rules", Value::list(std::move(rules))},
                             {"version", str(version)}});
  ObjectPtr run = object({{"results", Value::list(std::move(results))},
                          {"tool", Value(object({{"driver", Value(driver)}}))}});
  ObjectPtr document = object({{"$schema", str(kSchemaLocation)},
                               {"runs", Value::list({Value(run)})},
                               {"version", str("2.1.0")}});
  // The whole document is written with a two-space indent.
  return recordJSON(Value(document), "  ");
}

}  // namespace pelg::analyze
