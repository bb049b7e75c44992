/*
 * Decodes a parsed Value into a Config with a strict, table-driven decoder. Each object level is a
 * list of Fields that pair a member name with a Decode closure. Each closure checks the value's
 * kind and writes straight into a referenced Config field. decodeObject looks up every member,
 * rejects unknown names, skips nulls and stops at the first error. Error texts carry the dotted
 * member path, which grows as decoding descends.
 */
#include "project/config_record.h"

#include <charconv>
#include <functional>
#include <system_error>
#include <utility>

#include "values/number_text.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace pelg::project {

namespace {

// Every member must name a field (an exact match first, then one that differs
// only in ASCII letter case); a null member counts as absent. The record's
// shape is fixed and shallow, so the decoder's recursion is bounded by it and
// not by the document.

using Decode = std::function<Status(const Value&, const std::string& where)>;

// The closure holds a reference to its target field, so the target must outlive the Field.
// decodeConfig builds the list and decodes within one call.
struct Field {
  std::string_view Name;
  Decode Read;
};

// Number and Decimal both read as "a number". The final return covers a kind outside the listed
// cases.
std::string kindName(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::String: return "a text";
    case Kind::Number:
    case Kind::Decimal: return "a number";
    case Kind::List: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

// For example, a text given for where "analyze.maxFiles" yields: the quoted path, then "must be a
// whole number, not a text".
Error typeError(const std::string& where, std::string_view want, const Value& got) {
  return Error(quote(where) + " must be " + std::string(want) + ", not " + kindName(got));
}

// The exact pass runs first, so an exact spelling always wins over a case-insensitive one. For
// example, "MaxFiles" finds "maxFiles" only on the second pass.
const Field* matchField(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.Name == name) return &f;
  }
  for (const Field& f : fields) {
    if (asciiCaseEqual(f.Name, name)) return &f;
  }
  return nullptr;
}

// The top level has an empty where, so its members get no leading dot: "pelg" stays "pelg", while
// "maxHits" under "analyze" becomes "analyze.maxHits".
std::string memberPath(const std::string& where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

Status decodeObject(const Value& v, const std::string& where, const std::vector<Field>& fields) {
  if (!v.isObject()) return typeError(where, "an object", v);
  Status status;
  // The each callback cannot break out of the loop, so once status holds an error, every later
  // member returns at once.
  v.asObject().each([&](const std::string& name, const Value& member) {
    if (!status) return;
    std::string at = memberPath(where, name);
    const Field* f = matchField(fields, name);
    if (f == nullptr) {
      status = Error("unknown member " + quote(at));
      return;
    }
    // A null leaves the field at its default. It is checked after the lookup, so an unknown name
    // fails even with a null value.
    if (member.isNull()) return;
    status = f->Read(member, at);
  });
  return status;
}

// The closure captures out by reference, so the referenced field must outlive it.
Decode textInto(std::string& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isString()) return typeError(where, "a text", v);
    out = v.asString();
    return {};
  };
}

// Builds into a local vector and assigns only on success, so a failure leaves out unchanged. Null
// items become empty strings: ["a", null] gives {"a", ""}, and ["a", 3] fails at where[1].
Status decodeTexts(const Value& v, const std::string& where, std::vector<std::string>& out) {
  if (!v.isList()) return typeError(where, "a list of texts", v);
  std::vector<std::string> items;
  const List& list = *v.asList();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& item = list[i];
    if (item.isNull()) {
      items.emplace_back();
      continue;
    }
    if (!item.isString()) return typeError(where + "[" + std::to_string(i) + "]", "a text", item);
    items.push_back(item.asString());
  }
  out = std::move(items);
  return {};
}

Decode textsInto(std::vector<std::string>& out) {
  return [&out](const Value& v, const std::string& where) { return decodeTexts(v, where, out); };
}

Decode integerInto(int64_t& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isNumberText()) return typeError(where, "a whole number", v);
    const std::string& t = v.asNumberText();
    int64_t n = 0;
    // from_chars reads only an optional minus sign and digits. "1.5" stops at the dot, so end
    // differs and it fails. A value beyond int64 range sets ec.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) {
      return Error(quote(where) + " must be a whole number, not " + t);
    }
    out = n;
    return {};
  };
}

// The optional is set only on success, so a failed read leaves it empty. A value too large for a
// double gets its own message.
Decode numberInto(std::optional<double>& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isNumberText()) return typeError(where, "a number", v);
    const std::string& t = v.asNumberText();
    DoubleReading reading = readDoubleText(t);
    if (reading.Is == DoubleReading::TooLarge) {
      return Error(quote(where) + " must be a number within the range of a double, not " + t);
    }
    if (reading.Is != DoubleReading::Number) return Error(quote(where) + " must be a number, not " + t);
    out = reading.Value;
    return {};
  };
}

Decode booleanInto(bool& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isBool()) return typeError(where, "a boolean", v);
    out = v.asBool();
    return {};
  };
}

// The field list is moved into the closure, so a nested list lives as long as the Decode that
// holds it.
Decode objectOf(std::vector<Field> fields) {
  return [fields = std::move(fields)](const Value& v, const std::string& where) {
    return decodeObject(v, where, fields);
  };
}

// A null entry becomes a default SchemaSource, so indexes in later error paths still match the
// document. The nested Fields reference s, which is decoded in full before it is moved into items.
Decode schemaSources(std::vector<SchemaSource>& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isList()) return typeError(where, "a list of objects", v);
    std::vector<SchemaSource> items;
    const List& list = *v.asList();
    for (size_t i = 0; i < list.size(); ++i) {
      SchemaSource s;
      if (!list[i].isNull()) {
        Status st = decodeObject(list[i], where + "[" + std::to_string(i) + "]",
                                 {{"path", textInto(s.Path)},
                                  {"schemas", textsInto(s.Schemas)},
                                  {"pointer", textInto(s.Pointer)},
                                  {"entity", textInto(s.Entity)},
                                  {"idPrefix", textInto(s.IDPrefix)}});
        if (!st) return st;
      }
      items.push_back(std::move(s));
    }
    out = std::move(items);
    return {};
  };
}

// Feature names are free; each value is a list of globs (null: an empty list).
Decode features(std::map<std::string, std::vector<std::string>>& out) {
  // Feature names are matched against no table, so any name is accepted. Only the values are
  // checked.
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isObject()) return typeError(where, "an object", v);
    Status status;
    v.asObject().each([&](const std::string& name, const Value& member) {
      if (!status) return;
      // out[name] creates the entry even for a null value, so the feature still appears, with an
      // empty list.
      std::vector<std::string>& slot = out[name];
      if (member.isNull()) {
        slot.clear();
        return;
      }
      status = decodeTexts(member, memberPath(where, name), slot);
    });
    return status;
  };
}

}  // namespace

// A null document leaves every field at its default. Pelg then stays 0, which checkConfig rejects.
Status decodeConfig(const Value& v, Config& c) {
  if (v.isNull()) return {};
  // The top level gets its own message because where is empty here, and typeError would quote an
  // empty path.
  if (!v.isObject()) return Error("the configuration must be an object, not " + kindName(v));
  return decodeObject(
      v, "",
      {
          {"pelg", integerInto(c.Pelg)},
          {"project", objectOf({{"name", textInto(c.Project.Name)}, {"idPrefix", textInto(c.Project.IDPrefix)}})},
          {"rules", objectOf({{"dir", textInto(c.Rules.Dir)}, {"include", textsInto(c.Rules.Include)}})},
          {"output", objectOf({{"dir", textInto(c.Output.Dir)}, {"manifests", textsInto(c.Output.Manifests)}})},
          {"languages", textsInto(c.Languages)},
          {"channels", textsInto(c.Channels)},
          {"sources", objectOf({{"openapi", schemaSources(c.Sources.OpenAPI)},
                                {"jsonSchema", schemaSources(c.Sources.JSONSchema)}})},
          {"analyze", objectOf({{"include", textsInto(c.Analyze.Include)},
                                {"exclude", textsInto(c.Analyze.Exclude)},
                                {"maxFiles", integerInto(c.Analyze.MaxFiles)},
                                {"maxHits", integerInto(c.Analyze.MaxHits)},
                                {"minConfidence", numberInto(c.Analyze.MinConfidence)},
                                {"baseline", textInto(c.Analyze.Baseline)},
                                {"features", features(c.Analyze.Features)}})},
          {"mcp", objectOf({{"readOnly", booleanInto(c.MCP.ReadOnly)},
                            {"actor", objectOf({{"id", textInto(c.MCP.Actor.ID)},
                                                {"roles", textsInto(c.MCP.Actor.Roles)}})}})},
          {"proposals", objectOf({{"dir", textInto(c.Proposals.Dir)}})},
          {"agents", objectOf({{"tools", textsInto(c.Agents.Tools)}})},
      });
}

}  // namespace pelg::project
