#include "engine/result.h"

#include <cstring>
#include <utility>

#include "values/json.h"
#include "values/json_writer.h"

namespace pelg {

namespace {

// Each record lists its members once, as calls on a sink: ValueSink builds the
// record's value, TextSink writes the same members straight as compact JSON
// text (the bytes writeJSON gives of that value), without building it.

class ValueSink {
 public:
  explicit ValueSink(size_t members) : object_(Object::make()) { object_->reserve(members); }

  void text(std::string_view name, const std::string& value) { object_->Set(name, Value::string(value)); }
  void text(std::string_view name, std::string_view value) { object_->Set(name, Value::string(std::string(value))); }
  void texts(std::string_view name, const std::vector<std::string>& items) {
    auto list = std::make_shared<List>();
    list->reserve(items.size());
    for (const std::string& s : items) list->push_back(Value::string(s));
    object_->Set(name, Value(std::move(list)));
  }
  void boolean(std::string_view name, bool value) { object_->Set(name, Value::boolean(value)); }
  void value(std::string_view name, const Value& value) { object_->Set(name, value); }
  /// An object member; a null reference is written as {}.
  void object(std::string_view name, const ObjectPtr& value) {
    object_->Set(name, Value(value ? value : Object::make()));
  }
  template <class Members>
  void nested(std::string_view name, Members members) {
    ValueSink inner(4);
    members(inner);
    object_->Set(name, Value(inner.take()));
  }
  template <class Record>
  void records(std::string_view name, const std::vector<Record>& items) {
    auto list = std::make_shared<List>();
    list->reserve(items.size());
    for (const Record& r : items) list->emplace_back(r.jsonValue());
    object_->Set(name, Value(std::move(list)));
  }

  ObjectPtr take() { return std::move(object_); }

 private:
  ObjectPtr object_;
};

class TextSink {
 public:
  /// Writes the members of an object whose opening brace is written; the
  /// caller closes it. The style must be compact.
  TextSink(std::string& out, const JSONStyle& style) : out_(out), style_(style) {}

  void text(std::string_view name, std::string_view value) {
    member(name);
    appendJSONString(out_, value, style_);
  }
  void texts(std::string_view name, const std::vector<std::string>& items) {
    member(name);
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      appendJSONString(out_, items[i], style_);
    }
    out_ += ']';
  }
  void boolean(std::string_view name, bool value) {
    member(name);
    out_ += value ? "true" : "false";
  }
  void value(std::string_view name, const Value& value) {
    member(name);
    (void)appendJSON(out_, value, style_);  // fails only when normalizing
  }
  void object(std::string_view name, const ObjectPtr& value) {
    member(name);
    (void)appendJSON(out_, Value(value), style_);  // a null reference is written as {}
  }
  template <class Members>
  void nested(std::string_view name, Members members) {
    member(name);
    out_ += '{';
    TextSink inner(out_, style_);
    members(inner);
    out_ += '}';
  }
  template <class Record>
  void records(std::string_view name, const std::vector<Record>& items) {
    member(name);
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      items[i].appendJSON(out_, style_);
    }
    out_ += ']';
  }

 private:
  // The names are this file's own words, which need no escape: the comma,
  // the quoted name and the colon go in one append.
  void member(std::string_view name) {
    char text[32];
    if (name.size() + 4 > sizeof text) {
      if (!first_) out_ += ',';
      first_ = false;
      appendJSONString(out_, name, style_);
      out_ += ':';
      return;
    }
    size_t n = 0;
    if (!first_) text[n++] = ',';
    first_ = false;
    text[n++] = '"';
    std::memcpy(text + n, name.data(), name.size());
    n += name.size();
    text[n++] = '"';
    text[n++] = ':';
    out_.append(text, n);
  }

  std::string& out_;
  const JSONStyle& style_;
  bool first_ = true;
};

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

template <class Record>
ObjectPtr valueOf(const Record& record, size_t size) {
  ValueSink sink(size);
  members(record, sink);
  return sink.take();
}

template <class Record>
void appendText(const Record& record, std::string& out, const JSONStyle& style) {
  out += '{';
  TextSink sink(out, style);
  members(record, sink);
  out += '}';
}

Result<std::string> compact(const JSONValuer& record) { return Marshal(Value(record.jsonValue())); }

}  // namespace

FindingSeverity FindingSeverity::read(std::string_view text) {
  if (text == "info") return Info;
  if (text == "warning") return Warning;
  if (text == "error") return Error;
  FindingSeverity other;
  other.other_ = std::string(text);
  return other;
}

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
