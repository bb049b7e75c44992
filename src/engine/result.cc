#include "engine/result.h"

#include <utility>

#include "model/json.h"

namespace pelg {

namespace {

Value text(const std::string& s) { return Value::string(s); }

Value texts(const std::vector<std::string>& items) {
  auto list = std::make_shared<List>();
  list->reserve(items.size());
  for (const std::string& s : items) list->push_back(Value::string(s));
  return Value(std::move(list));
}

template <class Record>
Value records(const std::vector<Record>& items) {
  auto list = std::make_shared<List>();
  list->reserve(items.size());
  for (const Record& r : items) list->emplace_back(r.jsonValue());
  return Value(std::move(list));
}

Result<std::string> compact(const JsonValuer& record) { return Marshal(Value(record.jsonValue())); }

}  // namespace

ObjectPtr Finding::jsonValue() const {
  ObjectPtr o = Object::make();
  o->reserve(12);
  o->Set("rule", text(Rule));
  o->Set("code", text(Code));
  o->Set("severity", text(Severity));
  o->Set("message", text(Message));
  o->Set("fields", texts(Fields));
  o->Set("blocking", Value::boolean(Blocking));
  o->Set("status", text(Status));
  o->Set("resolution", text(Resolution));
  o->Set("source", text(Source));
  if (Location) {
    ObjectPtr place = Object::make();
    if (!Location->Page.empty()) place->Set("page", text(Location->Page));
    if (!Location->Screen.empty()) place->Set("screen", text(Location->Screen));
    if (!Location->Section.empty()) place->Set("section", text(Location->Section));
    if (!Location->Component.empty()) place->Set("component", text(Location->Component));
    o->Set("location", Value(std::move(place)));
  }
  if (!AcceptableBy.empty()) o->Set("acceptableBy", texts(AcceptableBy));
  if (!Detail.empty()) o->Set("detail", text(Detail));
  return o;
}

ObjectPtr Effect::jsonValue() const {
  ObjectPtr o = Object::make();
  o->reserve(4);
  o->Set("type", text(Type));
  o->Set("field", text(Field));
  if (Type == "state") {
    o->Set("set", pelg::Value(Set ? Set : Object::make()));
  } else {
    o->Set("value", Value);
  }
  o->Set("rule", text(Rule));
  return o;
}

ObjectPtr Command::jsonValue() const {
  ObjectPtr o = Object::make();
  o->reserve(6);
  o->Set("name", text(Name));
  o->Set("type", text(Type));
  o->Set("rule", text(Rule));
  o->Set("idempotencyKey", text(IdempotencyKey));
  o->Set("payload", Value(Payload ? Payload : Object::make()));
  if (hasRef || !Ref.empty()) o->Set("ref", text(Ref));
  return o;
}

ObjectPtr EvaluationResult::jsonValue() const {
  ObjectPtr o = Object::make();
  o->reserve(7);
  o->Set("ruleset", text(Ruleset));
  o->Set("version", text(Version));
  o->Set("checksum", text(Checksum));
  o->Set("decision", text(Decision));
  o->Set("findings", records(Findings));
  o->Set("effects", records(Effects));
  o->Set("commands", records(Commands));
  return o;
}

namespace {

// The writers below give the bytes of writeJSON of the records' jsonValue
// without building that value.
void member(std::string& out, std::string_view name) {
  appendString(out, name);
  out += ':';
}

void textMember(std::string& out, std::string_view name, const std::string& value) {
  member(out, name);
  appendString(out, value);
}

void textsMember(std::string& out, std::string_view name, const std::vector<std::string>& items) {
  member(out, name);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendString(out, items[i]);
  }
  out += ']';
}

template <class Record>
void recordsMember(std::string& out, std::string_view name, const std::vector<Record>& items) {
  member(out, name);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    items[i].appendJSON(out);
  }
  out += ']';
}

}  // namespace

void Finding::appendJSON(std::string& out) const {
  out += '{';
  textMember(out, "rule", Rule);
  out += ',';
  textMember(out, "code", Code);
  out += ',';
  textMember(out, "severity", Severity);
  out += ',';
  textMember(out, "message", Message);
  out += ',';
  textsMember(out, "fields", Fields);
  out += ',';
  member(out, "blocking");
  out += Blocking ? "true" : "false";
  out += ',';
  textMember(out, "status", Status);
  out += ',';
  textMember(out, "resolution", Resolution);
  out += ',';
  textMember(out, "source", Source);
  if (Location) {
    out += ',';
    member(out, "location");
    out += '{';
    bool first = true;
    auto place = [&](std::string_view name, const std::string& value) {
      if (value.empty()) return;
      if (!first) out += ',';
      first = false;
      textMember(out, name, value);
    };
    place("page", Location->Page);
    place("screen", Location->Screen);
    place("section", Location->Section);
    place("component", Location->Component);
    out += '}';
  }
  if (!AcceptableBy.empty()) {
    out += ',';
    textsMember(out, "acceptableBy", AcceptableBy);
  }
  if (!Detail.empty()) {
    out += ',';
    textMember(out, "detail", Detail);
  }
  out += '}';
}

void Effect::appendJSON(std::string& out) const {
  out += '{';
  textMember(out, "type", Type);
  out += ',';
  textMember(out, "field", Field);
  out += ',';
  if (Type == "state") {
    member(out, "set");
    appendValue(out, pelg::Value(Set), "", 0);  // a null reference is written as {}
  } else {
    member(out, "value");
    appendValue(out, Value, "", 0);
  }
  out += ',';
  textMember(out, "rule", Rule);
  out += '}';
}

void Command::appendJSON(std::string& out) const {
  out += '{';
  textMember(out, "name", Name);
  out += ',';
  textMember(out, "type", Type);
  out += ',';
  textMember(out, "rule", Rule);
  out += ',';
  textMember(out, "idempotencyKey", IdempotencyKey);
  out += ',';
  member(out, "payload");
  appendValue(out, Value(Payload), "", 0);
  if (hasRef || !Ref.empty()) {
    out += ',';
    textMember(out, "ref", Ref);
  }
  out += '}';
}

void EvaluationResult::appendJSON(std::string& out) const {
  out += '{';
  textMember(out, "ruleset", Ruleset);
  out += ',';
  textMember(out, "version", Version);
  out += ',';
  textMember(out, "checksum", Checksum);
  out += ',';
  textMember(out, "decision", Decision);
  out += ',';
  recordsMember(out, "findings", Findings);
  out += ',';
  recordsMember(out, "effects", Effects);
  out += ',';
  recordsMember(out, "commands", Commands);
  out += '}';
}

Result<std::string> Finding::MarshalJSON() const { return compact(*this); }
Result<std::string> Effect::MarshalJSON() const { return compact(*this); }
Result<std::string> Command::MarshalJSON() const { return compact(*this); }
Result<std::string> EvaluationResult::MarshalJSON() const { return compact(*this); }

}  // namespace pelg
