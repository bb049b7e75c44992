#pragma once
// The members of a record, listed once as calls on a sink: RecordValueSink
// builds the record's value, RecordTextSink writes the same members straight
// as compact JSON text (the bytes writeJSON gives of that value), without
// building it. A record type writes one template, members(record, sink), and
// gets both.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/json_writer.h"
#include "values/value.h"

namespace pelg {

class RecordValueSink {
 public:
  explicit RecordValueSink(size_t members) : object_(Object::make()) { object_->reserve(members); }

  void text(std::string_view name, const std::string& value) { object_->Set(name, Value::string(value)); }
  void text(std::string_view name, std::string_view value) { object_->Set(name, Value::string(std::string(value))); }
  void text(std::string_view name, std::string&& value) { object_->Set(name, Value::string(std::move(value))); }
  void texts(std::string_view name, const std::vector<std::string>& items) {
    auto list = std::make_shared<List>();
    list->reserve(items.size());
    for (const std::string& s : items) list->push_back(Value::string(s));
    object_->Set(name, Value(std::move(list)));
  }
  void boolean(std::string_view name, bool value) { object_->Set(name, Value::boolean(value)); }
  void value(std::string_view name, const Value& value) { object_->Set(name, value); }
  void value(std::string_view name, Value&& value) { object_->Set(name, std::move(value)); }
  /// An object member; a null reference is written as {}.
  void object(std::string_view name, const ObjectPtr& value) {
    object_->Set(name, Value(value ? value : Object::make()));
  }
  template <class Members>
  void nested(std::string_view name, Members members) {
    RecordValueSink inner(4);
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

class RecordTextSink {
 public:
  /// Writes the members of an object whose opening brace is written; the
  /// caller closes it. The style must be compact.
  RecordTextSink(std::string& out, const JSONStyle& style) : out_(out), style_(style) {}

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
    RecordTextSink inner(out_, style_);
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
  // The names are the record's own words, which need no escape: the comma,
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

}  // namespace pelg
