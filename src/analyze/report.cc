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
  o->Set("file", text(h.file));
  o->Set("line", whole(h.line));
  o->Set("language", text(h.language));
  o->Set("library", text(h.library));
  o->Set("kind", text(h.kind));
  o->Set("snippet", text(h.snippet));
  if (!h.name.empty()) o->Set("name", text(h.name));
  if (!h.op.empty()) o->Set("op", text(h.op));
  if (!h.value.empty()) o->Set("value", text(h.value));
  o->Set("confidence", shortest(h.confidence));
  o->Set("module", text(h.module));
  if (!h.feature.empty()) o->Set("feature", text(h.feature));
  if (!h.coveredBy.empty()) o->Set("coveredBy", text(h.coveredBy));
  o->Set("fingerprint", text(h.fingerprint));
  return Value(o);
}

Value schemaValue(const Schema& s) {
  ObjectPtr o = Object::make();
  o->Set("path", text(s.path));
  o->Set("kind", text(s.kind));
  o->Set("names", s.names ? texts(*s.names) : Value());
  return Value(o);
}

Value moduleValue(const Module& m) {
  ObjectPtr o = Object::make();
  o->Set("path", text(m.path));
  o->Set("build", text(m.build));
  o->Set("hits", whole(m.hits));
  return Value(o);
}

Value siteValue(const Site& s) {
  ObjectPtr o = Object::make();
  o->Set("file", text(s.file));
  o->Set("line", whole(s.line));
  o->Set("language", text(s.language));
  o->Set("name", text(s.name));
  o->Set("op", text(s.op));
  o->Set("value", text(s.value));
  return Value(o);
}

Value candidateValue(const Candidate& c) {
  ObjectPtr o = Object::make();
  o->Set("key", text(c.key));
  o->Set("languages", texts(c.languages));
  o->Set("values", texts(c.values));
  o->Set("drift", Value::boolean(c.drift));
  if (!c.coveredBy.empty()) o->Set("coveredBy", text(c.coveredBy));
  List sites;
  for (const Site& s : c.sites) sites.push_back(siteValue(s));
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
  o->Set("root", text(r.root));
  o->Set("paths", texts(r.paths));
  o->Set("filesScanned", whole(r.filesScanned));
  o->Set("schemas", listOf(r.schemas, schemaValue));
  o->Set("hits", listOf(r.hits, hitValue));
  o->Set("byLibrary", counts(r.byLibrary));
  o->Set("modules", listOf(r.modules, moduleValue));
  if (!r.byFeature.empty()) o->Set("byFeature", counts(r.byFeature));
  o->Set("candidates", listOf(r.candidates, candidateValue));
  if (r.baselined > 0) o->Set("baselined", whole(r.baselined));
  if (r.belowConfidence > 0) o->Set("belowConfidence", whole(r.belowConfidence));
  if (r.truncated) o->Set("truncated", Value::boolean(true));
  o->Set("note", text(r.note));
  return Value(o);
}

}  // namespace pelg::analyze
