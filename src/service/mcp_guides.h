#pragma once
// The knowledge side of the MCP server: the embedded documents as guide
// texts and resources, the texts of the prompts, and argument completion.
// None of it takes the project lock or writes anything.

#include <string>
#include <vector>

#include "mcp/server.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::service {

/// The document's section (or, without one, the specification's headings or
/// the whole document). Errors: "unknown topic %q (...)", "no section %q; the
/// sections are:" with the headings.
Result<std::string> docSection(const std::string& topic, const std::string& section);

/// The documents, then in local mode the project's rulesets by id.
std::vector<mcp::Resource> listResources(const project::Invocation& context, bool hosted);
/// A pelg://spec/<section> URI as a resource, when the specification has that section.
std::optional<mcp::Resource> resolveSpecSection(const std::string& uri);
/// The sorted ids of the project's rulesets; none in hosted mode or when the project cannot be read.
std::vector<std::string> rulesetIDs(const project::Invocation& context, bool hosted);
/// The completion candidates that begin with the value.
std::vector<std::string> completeArgument(const project::Invocation& context, bool hosted,
                                          const std::string& referenceType, const std::string& referenceName,
                                          const std::string& argumentName, const std::string& value);

/// The prompts of the mode, in registration order, with their texts.
std::vector<mcp::Prompt> prompts(bool hosted);

}  // namespace pelg::service
