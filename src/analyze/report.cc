/*
 * Turns a finished report into the JSON record value, field by field in declaration order. toValue
 * builds one record, and each vector is mapped item by item through listOf with the matching
 * converter (hitValue, schemaValue, moduleValue, candidateValue, siteValue). Every text passes
 * through validText, so bytes from scanned files that are not UTF-8 become U+FFFD. Optional
 * members are left out rather than written empty. The file also holds validText and family, which
 * link and the Markdown output use as well.
 */
#include "analyze/report.h"

#include <charconv>

#include "analyze/detectors.h"
#include "values/record_members.h"

namespace pelg::analyze {

namespace {

Value text(std::string_view s) { return Value::string(validText(s)); }

// Integers are written from their exact decimal digits, so a count of 42 gives the number text
// "42".
Value whole(int64_t n) { return Value::numberText(std::to_string(n)); }

Value texts(const std::vector<std::string>& list) {
  List items;
  items.reserve(list.size());
  for (const std::string& s : list) items.push_back(text(s));
  return Value::list(std::move(items));
}

// Members follow the map's ascending key order.
Value counts(const std::map<std::string, int64_t>& map) {
  ObjectPtr o = Object::make();
  for (const auto& [name, count] : map) o->Set(validText(name), whole(count));
  return Value(o);
}

// The shortest text that reads back as the same double.
Value shortest(double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  return Value::numberText(std::string(buf, end));
}

Value hitValue(const Hit& h) {
  // 14 is the most members a hit record can get; the optional ones below are skipped when empty.
  RecordValueSink o(14);
  o.text("file", validText(h.File));
  o.value("line", whole(h.Line));
  o.text("language", validText(h.Language));
  o.text("library", validText(h.Library));
  o.text("kind", validText(h.Kind));
  o.text("snippet", validText(h.Snippet));
  if (!h.Name.empty()) o.text("name", validText(h.Name));
  if (!h.Op.empty()) o.text("op", validText(h.Op));
  if (!h.Value.empty()) o.text("value", validText(h.Value));
  o.value("confidence", shortest(h.Confidence));
  o.text("module", validText(h.Module));
  if (!h.Feature.empty()) o.text("feature", validText(h.Feature));
  if (!h.CoveredBy.empty()) o.text("coveredBy", validText(h.CoveredBy));
  o.text("fingerprint", validText(h.Fingerprint));
  return Value(o.take());
}

Value schemaValue(const Schema& s) {
  RecordValueSink o(3);
  o.text("path", validText(s.Path));
  o.text("kind", validText(s.Kind));
  // A schema whose names are absent gets null, which keeps it apart from one with an empty list.
  o.value("names", s.Names ? texts(*s.Names) : Value());
  return Value(o.take());
}

Value moduleValue(const Module& m) {
  RecordValueSink o(3);
  o.text("path", validText(m.Path));
  o.text("build", validText(m.Build));
  o.value("hits", whole(m.Hits));
  return Value(o.take());
}

template <class T, class F>
Value listOf(const std::vector<T>& items, F&& convert) {
  List out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(convert(item));
  return Value::list(std::move(out));
}

Value siteValue(const Site& s) {
  RecordValueSink o(6);
  o.text("file", validText(s.File));
  o.value("line", whole(s.Line));
  o.text("language", validText(s.Language));
  o.text("name", validText(s.Name));
  o.text("op", validText(s.Op));
  o.text("value", validText(s.Value));
  return Value(o.take());
}

Value candidateValue(const Candidate& c) {
  RecordValueSink o(6);
  o.text("key", validText(c.Key));
  o.value("languages", texts(c.Languages));
  o.value("values", texts(c.Values));
  o.boolean("drift", c.Drift);
  // Left out when no ruleset names the concept.
  if (!c.CoveredBy.empty()) o.text("coveredBy", validText(c.CoveredBy));
  o.value("sites", listOf(c.Sites, siteValue));
  return Value(o.take());
}

}  // namespace

// matchable either returns a view into buffer, when it had to replace bytes, or leaves the input
// as it is; the pointer check picks between moving buffer out and copying s.
std::string validText(std::string_view s) {
  std::string buffer;
  std::string_view valid = matchable(s, buffer);
  return valid.data() == buffer.data() ? std::move(buffer) : std::string(s);
}

// link needs sites in at least two families for a candidate, so a concept compared only in "ts"
// and "vue" (both "web") gives none, while "ts" and "java" ("web" and "jvm") can.
std::string_view family(std::string_view language) {
  if (language == "ts" || language == "js" || language == "vue" || language == "html" || language == "svelte") {
    return "web";
  }
  if (language == "java" || language == "kt") return "jvm";
  if (language == "cs" || language == "razor") return "dotnet";
  return language;
}

Value toValue(const Report& r) {
  // 13 is the most members a report record gets; TooLarge, MaxBytes and Skipped are never written.
  RecordValueSink o(13);
  o.text("root", validText(r.Root));
  o.value("paths", texts(r.Paths));
  o.value("filesScanned", whole(r.FilesScanned));
  o.value("schemas", listOf(r.Schemas, schemaValue));
  o.value("hits", listOf(r.Hits, hitValue));
  o.value("byLibrary", counts(r.ByLibrary));
  o.value("modules", listOf(r.Modules, moduleValue));
  // byFeature, baselined, belowConfidence and truncated appear only when non-empty, above zero or
  // true.
  if (!r.ByFeature.empty()) o.value("byFeature", counts(r.ByFeature));
  o.value("candidates", listOf(r.Candidates, candidateValue));
  if (r.Baselined > 0) o.value("baselined", whole(r.Baselined));
  if (r.BelowConfidence > 0) o.value("belowConfidence", whole(r.BelowConfidence));
  if (r.Truncated) o.boolean("truncated", true);
  o.text("note", validText(r.Note));
  return Value(o.take());
}

}  // namespace pelg::analyze
