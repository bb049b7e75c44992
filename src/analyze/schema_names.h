#pragma once
// The schema names of API schema files, found by searching the text, not by
// parsing it: a file may be a template or not quite valid and still be worth
// listing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelg::analyze {

/// Whether the content is an OpenAPI 3 or Swagger 2 document: a member "openapi"
/// whose value begins "3." or "swagger" whose value begins "2." (quoted or not)
/// at the top of the document, JSON or YAML, flow or block, on one line or many;
/// the same key inside another member, or a mention in other text, is none.
bool isOpenAPI(std::string_view content);
/// Whether the content declares a JSON Schema meta-schema of the standard's site in "$schema".
bool isJSONSchema(std::string_view content);

/// The component schema names of an OpenAPI or Swagger document: the keys at four
/// blanks of a YAML "  schemas:" block, else the keys of the JSON "schemas" object;
/// nothing when neither is found.
std::optional<std::vector<std::string>> openapiSchemas(std::string_view content);
/// The member names of the "$defs" or "definitions" object; an empty list when the
/// document has none, nothing when that object has no members.
std::optional<std::vector<std::string>> jsonSchemaDefs(std::string_view content);
/// The member names of the first JSON object in the text, as written (escapes
/// kept); nothing when there is no object or it has no members.
std::optional<std::vector<std::string>> topKeys(std::string_view text);

}  // namespace pelg::analyze
