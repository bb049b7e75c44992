#include "engine/concat.h"
#include "engine/request.h"

#include <array>
#include <memory>
#include <string_view>

#include "engine/expression.h"

namespace pelg {

namespace {

struct ShapeRow {
  std::string_view Member;
  pelg::Kind Kind;
  std::string_view Description;
};

constexpr std::array<ShapeRow, 8> kShape = {{
    {"data", Kind::Object, "an object"},
    {"original", Kind::Object, "an object"},
    {"actor", Kind::Object, "an object"},
    {"ctx", Kind::Object, "an object"},
    {"view", Kind::Object, "an object"},
    {"resolutions", Kind::List, "a list"},
    {"trigger", Kind::String, "a string"},
    {"locale", Kind::String, "a string"},
}};

constexpr std::array<std::string_view, 4> kDepthChecked = {"data", "original", "actor", "ctx"};
constexpr std::array<std::string_view, 4> kPlaces = {"page", "screen", "section", "component"};

// Present and not null.
const Value* given(const Object& o, std::string_view name) {
  const Value* v = o.Get(name);
  return v != nullptr && !v->isNull() ? v : nullptr;
}

bool validResolution(const Value& r) {
  if (!r.isObject()) return false;
  const Object& o = r.asObject();
  const Value* rule = o.Get("rule");
  const Value* type = o.Get("type");
  if (rule == nullptr || !rule->isString() || type == nullptr || !type->isString()) return false;
  const Value* justification = given(o, "justification");
  return justification == nullptr || justification->isString();
}

}  // namespace

Status checkRequest(const Value& request) {
  if (!request.isObject()) return Error("a request is an object");
  const Object& r = request.asObject();
  for (std::string_view name : {std::string_view("entity"), std::string_view("operation")}) {
    const Value* v = r.Get(name);
    if (v == nullptr || !v->isString()) return Error(concat({"'", name, "' must be a string"}));
  }
  for (const ShapeRow& row : kShape) {
    const Value* v = given(r, row.Member);
    if (v != nullptr && v->kind() != row.Kind) {
      return Error(concat({"'", row.Member, "' must be ", row.Description}));
    }
  }
  for (std::string_view name : kDepthChecked) {
    const Value* v = given(r, name);
    if (v != nullptr && tooDeep(*v, kMaxRequestDepth)) {
      return Error(concat({"'", name, "' is nested more than ", std::to_string(kMaxRequestDepth), " deep"}));
    }
  }
  if (const Value* actor = given(r, "actor")) {
    if (const Value* roles = given(actor->asObject(), "roles")) {
      bool ok = roles->isList();
      if (ok) {
        for (const Value& role : *roles->asList()) ok = ok && role.isString();
      }
      if (!ok) return Error("'actor.roles' must be a list of strings");
    }
  }
  if (const Value* view = given(r, "view")) {
    for (std::string_view place : kPlaces) {
      const Value* v = given(view->asObject(), place);
      if (v != nullptr && !v->isString()) return Error(concat({"'view.", place, "' must be a string"}));
    }
  }
  if (const Value* resolutions = given(r, "resolutions")) {
    for (const Value& item : *resolutions->asList()) {
      if (!validResolution(item)) {
        return Error(
            "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'");
      }
    }
  }
  return {};
}

Error requestError(std::string problem) {
  auto detail = std::make_shared<const RequestError>(std::move(problem));
  return Error(detail->Error(), detail);
}

}  // namespace pelg
