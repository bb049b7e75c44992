#pragma once
// What 'init' writes into a new project: the configuration, a first ruleset with its entity
// schema and golden tests, the guide to loading the compiled rules, the ignore file of the
// work directory and the CI workflow; and the two file helpers it needs besides writeFiles.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "project/file_writing.h"

namespace pelg::setup {

/// The pages of the maker's documentation that the scaffold points to.
inline constexpr std::string_view kConfigurationPage = "https://docs.pellagon.io/configuration";
inline constexpr std::string_view kAuthoringPage = "https://docs.pellagon.io/authoring";
inline constexpr std::string_view kRuntimesPage = "https://docs.pellagon.io/runtimes";

/// The text as one YAML scalar of a block mapping: plain when every reader takes it as that
/// same text, else in double quotes with backslashes, double quotes, line breaks and other
/// control characters escaped.
std::string yamlScalar(std::string_view text);

/// The id prefix a project name gives: slug of the name split at "-", empty pieces dropped,
/// "p" before each piece that begins with a digit, joined by ".".
std::string idPrefixFor(std::string_view name);

/// Whether the prefix is dot-separated segments of a lower-case letter followed by
/// lower-case letters, digits and "-".
bool validIDPrefix(std::string_view prefix);

/// The text of pelg.yaml for the project.
std::string configTemplate(std::string_view name, std::string_view idPrefix, const std::vector<std::string>& languages);

/// The example ruleset with its id, owning organisation and owner (the slug of the project name).
std::string exampleRuleset(std::string_view id, std::string_view organisation, std::string_view owner);

/// The entity schema the example ruleset refers to.
std::string_view orderSchema();

/// rules/LOADING.md: loading the example's bundle in each chosen language (every language of
/// the table when none was chosen).
std::string loadingGuide(std::string_view exampleID, const std::vector<std::string>& languages);

/// The CI workflow that checks and compiles the rulesets on every pull request. With a folder
/// (the project's "/"-separated path below the top of its repository), the workflow of that
/// project, kept at the top: named after the folder, its steps run in it and its bundles are
/// taken from it.
std::string ciWorkflow(std::string_view folder = {});

/// The files of a new project, in the order they are written; the workflow, which may stand
/// elsewhere (workflowPlace), is not among them.
std::vector<project::FileWrite> scaffoldFiles(std::string_view name, std::string_view idPrefix,
                                              const std::vector<std::string>& languages);

/// Adds the line to the text file unless a line of it, trimmed of blanks, is already the line
/// or the line without its one trailing "/". A missing file counts as empty; the file's CR LF
/// line ends are kept. Gives whether the file changed; a file beyond readLimit bytes is an error.
/// The file is one of the project at root: never written through a link that leads out of it.
Result<bool> ensureLine(const std::string& root, const std::string& file, std::string_view line, int64_t readLimit);

}  // namespace pelg::setup
