#include "engine/concat.h"
#include "engine/request.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "engine/expression.h"
#include "values/evaluation_budget.h"

namespace pelg {

// Named, so that its names stay its own when the library compiles this file
// together with others.
namespace request_shape {

// The members a request is read for, in the order of kNames.
enum Slot : size_t { Entity, Operation, Data, Original, Actor, Ctx, View, Resolutions, Trigger, Locale, SlotCount };
constexpr std::array<std::string_view, SlotCount> kNames = {"entity", "operation", "data",        "original", "actor",
                                                         "ctx",    "view",      "resolutions", "trigger",  "locale"};

struct ShapeRow {
  Slot Member;
  pelg::Kind Kind;
  std::string_view Description;
};

constexpr std::array<ShapeRow, 8> kShape = {{
    {Data, Kind::Object, "an object"},
    {Original, Kind::Object, "an object"},
    {Actor, Kind::Object, "an object"},
    {Ctx, Kind::Object, "an object"},
    {View, Kind::Object, "an object"},
    {Resolutions, Kind::List, "a list"},
    {Trigger, Kind::String, "a string"},
    {Locale, Kind::String, "a string"},
}};

// The members whose nesting is bounded, in the order their depth is checked.
constexpr std::array<Slot, 4> kDepthChecked = {Data, Original, Actor, Ctx};
constexpr std::array<std::string_view, 4> kPlaces = {"page", "screen", "section", "component"};

// The slot of a member name, or SlotCount for a name the request is not read for.
Slot memberSlot(std::string_view name) {
  for (size_t i = 0; i < SlotCount; ++i) {
    if (kNames[i] == name) return static_cast<Slot>(i);
  }
  return SlotCount;
}

bool depthChecked(Slot slot) { return std::ranges::find(kDepthChecked, slot) != kDepthChecked.end(); }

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

}  // namespace request_shape

Status checkRequest(const Value& request, RequestMembers* out) {
  using namespace request_shape;
  if (!request.isObject()) return Error("a request is an object");
  const Object& r = request.asObject();
  // One pass over the request finds every member it is read for, and counts
  // the units of the whole and the depth of the members whose nesting is
  // bounded; the checks below then run in their order on what it found.
  std::array<const Value*, SlotCount> found{};
  std::array<bool, SlotCount> deep{};
  int64_t units = 1;  // the request itself
  r.each([&](const std::string& name, const Value& member) {
    Slot slot = memberSlot(name);
    if (slot != SlotCount) found[slot] = &member;
    if (slot != SlotCount && depthChecked(slot)) {
      BoundedUnits measured = boundedInputUnits(member, kMaxRequestDepth);
      deep[slot] = measured.TooDeep;
      units += measured.Units;
    } else {
      units += inputUnits(member);
    }
  });
  for (Slot slot : {Entity, Operation}) {
    const Value* v = found[slot];
    if (v == nullptr || !v->isString()) return Error(concat({"'", kNames[slot], "' must be a string"}));
  }
  // A member given as null is taken as absent by the checks.
  std::array<const Value*, SlotCount> members{};
  for (const ShapeRow& row : kShape) {
    const Value* v = found[row.Member];
    if (v != nullptr && v->isNull()) v = nullptr;
    if (v != nullptr && v->kind() != row.Kind) {
      return Error(concat({"'", kNames[row.Member], "' must be ", row.Description}));
    }
    members[row.Member] = v;
  }
  for (Slot slot : kDepthChecked) {
    if (members[slot] != nullptr && deep[slot]) {
      return Error(
          concat({"'", kNames[slot], "' is nested more than ", std::to_string(kMaxRequestDepth), " deep"}));
    }
  }
  if (const Value* actor = members[Actor]) {
    if (const Value* roles = given(actor->asObject(), "roles")) {
      bool ok = roles->isList();
      if (ok) {
        for (const Value& role : *roles->asList()) ok = ok && role.isString();
      }
      if (!ok) return Error("'actor.roles' must be a list of strings");
    }
  }
  if (const Value* view = members[View]) {
    for (std::string_view place : kPlaces) {
      const Value* v = given(view->asObject(), place);
      if (v != nullptr && !v->isString()) return Error(concat({"'view.", place, "' must be a string"}));
    }
  }
  if (const Value* resolutions = members[Resolutions]) {
    for (const Value& item : *resolutions->asList()) {
      if (!validResolution(item)) {
        return Error(
            "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'");
      }
    }
  }
  if (out != nullptr) {
    *out = RequestMembers{found[Entity], found[Operation], found[Data],        found[Original], found[Actor],
                          found[Ctx],    found[View],      found[Resolutions], found[Trigger],  found[Locale],
                          units};
  }
  return {};
}

Error requestError(std::string problem) {
  auto detail = std::make_shared<const RequestError>(std::move(problem));
  return Error(detail->error(), detail);
}

}  // namespace pelg
