#pragma once
// Manifests: what an evaluator needs of a resolved ruleset on one channel.
// The server manifest holds every rule and all of the vocabulary; the client
// manifest only the rules meant for the client and what those rules reach.

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "values/value.h"

namespace pelg {

/// The 13-member manifest of the resolved ruleset for the channel: "client" builds
/// the client form, any other text the server form with that text as `channel`.
/// It shares its rules, bindings, bodies and values with the resolved ruleset.
ObjectPtr manifest(const Object& resolved, std::string_view channel);
/// The server and the client manifest, each as manifest makes it; where the
/// client keeps every rule, what their expressions reach is found once.
std::pair<ObjectPtr, ObjectPtr> serverAndClientManifests(const Object& resolved);

/// A new Object with the members of object whose names are in names, in object's
/// order; a null object gives an empty one.
ObjectPtr filterKeys(const Object* object, const std::set<std::string>& names);

}  // namespace pelg
