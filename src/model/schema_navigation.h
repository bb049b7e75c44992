#pragma once
// Finding the schema of a field inside an entity's JSON Schema document,
// following the document's local references ("$ref" texts beginning "#").
// A path is "not in the schema" only where a schema lists its properties and
// the name is not among them; elsewhere the any schema accepts everything.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace pelg {

/// The longest chain of local references that `local` follows.
inline constexpr int kMaxReferenceChain = 63;

/// The segments of a field pointer: leading and trailing "/" removed, split at "/"
/// ("" and "/" give one empty segment).
std::vector<std::string> pointerSegments(std::string_view pointer);

/// The node a local reference names: leading "#" and "/" removed, split at "/", each
/// segment unescaped ("~1" to "/", then "~0" to "~") and stepped into as an Object
/// member. None when a step is missing (lists cannot be stepped into).
std::optional<Value> deref(const Value& document, std::string_view reference);

/// The node with its local references followed; none for a reference that is not
/// found, a cycle, or a chain longer than kMaxReferenceChain. References to other
/// files are not followed.
std::optional<Value> local(const Value& document, const Value& node);

/// The shared, empty schema that accepts anything. Never change it.
const Value& anySchema();

/// The schema of the path (segments) below the schema node, seeing through arrays
/// (a digit segment steps into `items`, a name looks into the items' properties).
/// The any schema where the schema cannot tell; none when a schema with `properties`
/// lacks the name. The last node reached is given unresolved.
std::optional<Value> schemaAt(const Value& document, const Value& schema, const std::vector<std::string>& segments);

}  // namespace pelg
