#include "analyze/report.h"

#include <charconv>

#include "analyze/detectors.h"

namespace pelg::analyze {

namespace {

Value text(std::string_view s) { return Value::string(validText(s)); }

Value whole(int64_t n) { return Value::numberText(std::to_string(n)); }

Value texts(const std::vector<std::string>& list) {
  List items;
  items.reserve(list.size());
  for (const std::string& s : list) items.push_back(text(s));
  return Value::list(std::move(items));
}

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
  ObjectPtr o = Object::make();
  o->reserve(14);
  o->Set("file", text(h.File));
  o->Set("line", whole(h.Line));
  o->Set("language", text(h.Language));
  o->Set("library", text(h.Library));
  o->Set("kind", text(h.Kind));
  o->Set("snippet", text(h.Snippet));
  if (!h.Name.empty()) o->Set("name", text(h.Name));
  if (!h.Op.empty()) o->Set("op", text(h.Op));
  if (!h.Value.empty()) o->Set("value", text(h.Value));
  o->Set("confidence", shortest(h.Confidence));
  o->Set("module", text(h.Module));
  if (!h.Feature.empty()) o->Set("feature", text(h.Feature));
  if (!h.CoveredBy.empty()) o->Set("coveredBy", text(h.CoveredBy));
  o->Set("fingerprint", text(h.Fingerprint));
  return Value(o);
}

Value schemaValue(const Schema& s) {
  ObjectPtr o = Object::make();
  o->Set("path", text(s.Path));
  o->Set("kind", text(s.Kind));
  o->Set("names", s.Names ? texts(*s.Names) : Value());
  return Value(o);
}

Value moduleValue(const Module& m) {
  ObjectPtr o = Object::make();
  o->Set("path", text(m.Path));
  o->Set("build", text(m.Build));
  o->Set("hits", whole(m.Hits));
  return Value(o);
}

Value siteValue(const Site& s) {
  ObjectPtr o = Object::make();
  o->Set("file", text(s.File));
  o->Set("line", whole(s.Line));
  o->Set("language", text(s.Language));
  o->Set("name", text(s.Name));
  o->Set("op", text(s.Op));
  o->Set("value", text(s.Value));
  return Value(o);
}

Value candidateValue(const Candidate& c) {
  ObjectPtr o = Object::make();
  o->Set("key", text(c.Key));
  o->Set("languages", texts(c.Languages));
  o->Set("values", texts(c.Values));
  o->Set("drift", Value::boolean(c.Drift));
  if (!c.CoveredBy.empty()) o->Set("coveredBy", text(c.CoveredBy));
  List sites;
  for (const Site& s : c.Sites) sites.push_back(siteValue(s));
  o->Set("sites", Value::list(std::move(sites)));
  return Value(o);
}

template <class T, class F>
Value listOf(const std::vector<T>& items, F&& convert) {
  List out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(convert(item));
  return Value::list(std::move(out));
}

}  // namespace

std::string validText(std::string_view s) {
  std::string buffer;
  std::string_view valid = matchable(s, buffer);
  return valid.data() == buffer.data() ? std::move(buffer) : std::string(s);
}

std::string_view family(std::string_view language) {
  if (language == "ts" || language == "js" || language == "vue" || language == "html" || language == "svelte") {
    return "web";
  }
  if (language == "java" || language == "kt") return "jvm";
  if (language == "cs" || language == "razor") return "dotnet";
  return language;
}

Value toValue(const Report& r) {
  ObjectPtr o = Object::make();
  o->reserve(13);
  o->Set("root", text(r.Root));
  o->Set("paths", texts(r.Paths));
  o->Set("filesScanned", whole(r.FilesScanned));
  o->Set("schemas", listOf(r.Schemas, schemaValue));
  o->Set("hits", listOf(r.Hits, hitValue));
  o->Set("byLibrary", counts(r.ByLibrary));
  o->Set("modules", listOf(r.Modules, moduleValue));
  if (!r.ByFeature.empty()) o->Set("byFeature", counts(r.ByFeature));
  o->Set("candidates", listOf(r.Candidates, candidateValue));
  if (r.Baselined > 0) o->Set("baselined", whole(r.Baselined));
  if (r.BelowConfidence > 0) o->Set("belowConfidence", whole(r.BelowConfidence));
  if (r.Truncated) o->Set("truncated", Value::boolean(true));
  o->Set("note", text(r.Note));
  return Value(o);
}

}  // namespace pelg::analyze
