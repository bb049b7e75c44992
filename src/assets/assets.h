#pragma once
// The documents and agent templates compiled into the program: documents by name, a section
// of a document, its headings, templates by path, sorted listings of the template folders and
// the code samples that load a compiled bundle.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelg::assets {

/// The document of that name (specification, authoring, naming, enforcement, openapi,
/// cookbook), or nothing: names are exact.
std::optional<std::string_view> doc(std::string_view name);
/// The document names, sorted ascending.
std::vector<std::string> topics();
/// The section of the document that starts at the first heading matching title (a section
/// number such as "4.4" or "5.", or words) and runs to the next heading of the same or a
/// higher level; nothing when no heading matches or the title is blank.
std::optional<std::string> section(std::string_view document, std::string_view title);
/// The "## " and "### " heading lines outside code fences, unchanged, in document order.
std::vector<std::string> headings(std::string_view document);
/// The template at path below templates/agents/; a missing one stops the program.
std::string_view templateText(std::string_view path);
/// The sorted names of the entries of an embedded folder that are folders (true) or files
/// (false); empty for a folder that does not exist.
std::vector<std::string> list(std::string_view folder, bool folders);
/// The command template files: list of templates/agents/commands (files).
std::vector<std::string> commands();
/// The role template files: list of templates/agents/roles (files).
std::vector<std::string> roles();
/// The skill names: list of templates/agents/skills (folders).
std::vector<std::string> skills();
/// templateText("skills/" + name + "/SKILL.md").
std::string_view skill(std::string_view name);
/// The code sample that loads a compiled bundle in a language of the project languages
/// (ts, python, java, go, other), with the placeholders {{out}} and {{id}}; a missing one
/// stops the program.
std::string_view loadSample(std::string_view language);

}  // namespace pelg::assets
