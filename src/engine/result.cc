/*
 * Writes the evaluation records (findings, effects, commands and the evaluation result) in two
 * forms from one member list per record, so that both forms hold the same members in the same
 * order. Each record's members template writes to a sink: valueOf runs it on a RecordValueSink to
 * build an object, and appendText runs it on a RecordTextSink to append JSON text without building
 * one. MarshalJSON builds the object first and then marshals it. The file also maps severity text
 * to and from its levels.
 */
#include "engine/result.h"

#include <utility>

#include "values/json.h"
#include "values/json_writer.h"
#include "values/record_members.h"

namespace pelg {

namespace {

// The nine members before location are always written. location is written whenever it is set,
// even with no place named, and it then holds only the parts that are not empty.
template <class Sink>
void members(const Finding& f, Sink& sink) {
  sink.text("rule", f.Rule);
  sink.text("code", f.Code);
  sink.text("severity", f.Severity.text());
  sink.text("message", f.Message);
  sink.texts("fields", f.Fields);
  sink.boolean("blocking", f.Blocking);
  sink.text("status", f.Status.text());
  sink.text("resolution", f.Resolution.text());
  sink.text("source", f.Source);
  if (f.Location) {
    sink.nested("location", [&](auto& place) {
      if (!f.Location->Page.empty()) place.text("page", f.Location->Page);
      if (!f.Location->Screen.empty()) place.text("screen", f.Location->Screen);
      if (!f.Location->Section.empty()) place.text("section", f.Location->Section);
      if (!f.Location->Component.empty()) place.text("component", f.Location->Component);
    });
  }
  if (!f.AcceptableBy.empty()) sink.texts("acceptableBy", f.AcceptableBy);
  if (!f.Detail.empty()) sink.text("detail", f.Detail);
}

// A state effect writes set in place of value; any other type writes value. Each effect therefore
// has four members.
template <class Sink>
void members(const Effect& e, Sink& sink) {
  sink.text("type", e.Type);
  sink.text("field", e.Field);
  if (e.Type == "state") {
    sink.object("set", e.Set);
  } else {
    sink.value("value", e.Value);
  }
  sink.text("rule", e.Rule);
}

// ref is written when the definition gave it, even as an empty string, or when Ref is not empty.
template <class Sink>
void members(const Command& c, Sink& sink) {
  sink.text("name", c.Name);
  sink.text("type", c.Type);
  sink.text("rule", c.Rule);
  sink.text("idempotencyKey", c.IdempotencyKey);
  sink.object("payload", c.Payload);
  if (c.hasRef || !c.Ref.empty()) sink.text("ref", c.Ref);
}

template <class Sink>
void members(const EvaluationResult& r, Sink& sink) {
  sink.text("ruleset", r.Ruleset);
  sink.text("version", r.Version);
  sink.text("checksum", r.Checksum);
  sink.text("decision", r.Decision.text());
  sink.records("findings", r.Findings);
  sink.records("effects", r.Effects);
  sink.records("commands", r.Commands);
}

// size is the most members the record can write. For example, a finding has nine fixed members
// plus three optional ones, giving 12, which is the number passed by Finding::jsonValue.
template <class Record>
ObjectPtr valueOf(const Record& record, size_t size) {
  RecordValueSink sink(size);
  members(record, sink);
  return sink.take();
}

template <class Record>
void appendText(const Record& record, std::string& out, const JSONStyle& style) {
  out += '{';
  RecordTextSink sink(out, style);
  members(record, sink);
  out += '}';
}

// Unlike appendJSON, this builds the whole object tree before it writes any text.
Result<std::string> compact(const JSONValuer& record) { return Marshal(Value(record.jsonValue())); }

}  // namespace

// Any text other than the three levels, including an empty one, is kept as Other with that text.
// For example, "fatal" reads back as "fatal".
FindingSeverity FindingSeverity::read(std::string_view text) {
  if (text == "info") return Info;
  if (text == "warning") return Warning;
  if (text == "error") return Error;
  FindingSeverity other;
  other.other_ = std::string(text);
  return other;
}

// Other falls through to the kept text, so a severity built by default gives "".
std::string_view FindingSeverity::text() const {
  switch (level_) {
    case Info:
      return "info";
    case Warning:
      return "warning";
    case Error:
      return "error";
    case Other:
      break;
  }
  return other_;
}

ObjectPtr Finding::jsonValue() const { return valueOf(*this, 12); }
ObjectPtr Effect::jsonValue() const { return valueOf(*this, 4); }
ObjectPtr Command::jsonValue() const { return valueOf(*this, 6); }
ObjectPtr EvaluationResult::jsonValue() const { return valueOf(*this, 7); }

// Without a style, the text is written in the compact style.
void Finding::appendJSON(std::string& out) const { appendText(*this, out, json_styles::kCompact); }
void Effect::appendJSON(std::string& out) const { appendText(*this, out, json_styles::kCompact); }
void Command::appendJSON(std::string& out) const { appendText(*this, out, json_styles::kCompact); }
void EvaluationResult::appendJSON(std::string& out) const { appendText(*this, out, json_styles::kCompact); }

void Finding::appendJSON(std::string& out, const JSONStyle& style) const { appendText(*this, out, style); }
void Effect::appendJSON(std::string& out, const JSONStyle& style) const { appendText(*this, out, style); }
void Command::appendJSON(std::string& out, const JSONStyle& style) const { appendText(*this, out, style); }
void EvaluationResult::appendJSON(std::string& out, const JSONStyle& style) const { appendText(*this, out, style); }

Result<std::string> Finding::MarshalJSON() const { return compact(*this); }
Result<std::string> Effect::MarshalJSON() const { return compact(*this); }
Result<std::string> Command::MarshalJSON() const { return compact(*this); }
Result<std::string> EvaluationResult::MarshalJSON() const { return compact(*this); }

}  // namespace pelg
