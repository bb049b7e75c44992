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

// Requests keep their members in the same places from one to the next: each
// member of the request read here remembers where it was found.
const std::array<MemberHint, kShape.size()> kShapeHints{};
const std::array<MemberHint, 2> kNameHints{};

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
  for (size_t i = 0; i < 2; ++i) {
    std::string_view name = i == 0 ? std::string_view("entity") : std::string_view("operation");
    const Value* v = r.Get(name, kNameHints[i]);
    if (v == nullptr || !v->isString()) return Error(concat({"'", name, "' must be a string"}));
  }
  // Each member of the shape is looked up once; the checks below read them here.
  std::array<const Value*, kShape.size()> members{};
  for (size_t i = 0; i < kShape.size(); ++i) {
    const ShapeRow& row = kShape[i];
    const Value* v = r.Get(row.Member, kShapeHints[i]);
    if (v != nullptr && v->isNull()) v = nullptr;
    if (v != nullptr && v->kind() != row.Kind) {
      return Error(concat({"'", row.Member, "' must be ", row.Description}));
    }
    members[i] = v;
  }
  auto member = [&](std::string_view name) {
    for (size_t i = 0; i < kShape.size(); ++i) {
      if (kShape[i].Member == name) return members[i];
    }
    return static_cast<const Value*>(nullptr);
  };
  for (std::string_view name : kDepthChecked) {
    const Value* v = member(name);
    if (v != nullptr && tooDeep(*v, kMaxRequestDepth)) {
      return Error(concat({"'", name, "' is nested more than ", std::to_string(kMaxRequestDepth), " deep"}));
    }
  }
  if (const Value* actor = member("actor")) {
    if (const Value* roles = given(actor->asObject(), "roles")) {
      bool ok = roles->isList();
      if (ok) {
        for (const Value& role : *roles->asList()) ok = ok && role.isString();
      }
      if (!ok) return Error("'actor.roles' must be a list of strings");
    }
  }
  if (const Value* view = member("view")) {
    for (std::string_view place : kPlaces) {
      const Value* v = given(view->asObject(), place);
      if (v != nullptr && !v->isString()) return Error(concat({"'view.", place, "' must be a string"}));
    }
  }
  if (const Value* resolutions = member("resolutions")) {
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
