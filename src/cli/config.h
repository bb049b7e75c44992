#pragma once
// The project configuration (pelg.yaml, pelg.yml or pelg.json at the project
// root), the directories it names, and the discovery of ruleset files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/context.h"
#include "platform/result.h"

namespace pelg::cli {

/// One entry of sources.openapi or sources.jsonSchema.
struct SchemaSource {
  std::string Path;
  std::vector<std::string> Schemas;
  std::string Pointer;
  std::string Entity;
  std::string IDPrefix;
};

struct ProjectConfig {
  std::string Name;
  std::string IDPrefix;
};

struct RulesConfig {
  std::string Dir;
  std::vector<std::string> Include;
};

struct OutputConfig {
  std::string Dir;
  std::vector<std::string> Manifests;
};

struct SourcesConfig {
  std::vector<SchemaSource> OpenAPI;
  std::vector<SchemaSource> JSONSchema;
};

struct AnalyzeConfig {
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  int64_t MaxFiles = 0;
  int64_t MaxHits = 0;
  std::optional<double> MinConfidence;
  std::string Baseline;
  std::map<std::string, std::vector<std::string>> Features;
};

struct ActorConfig {
  std::string ID;
  std::vector<std::string> Roles;
};

struct MCPConfig {
  bool ReadOnly = false;
  ActorConfig Actor;
};

struct ProposalsConfig {
  std::string Dir;
};

struct AgentsConfig {
  std::vector<std::string> Tools;
};

/// The project configuration. Path and Root are not read from the file.
struct Config {
  int64_t Pelg = 0;
  ProjectConfig Project;
  RulesConfig Rules;
  OutputConfig Output;
  std::vector<std::string> Languages;
  std::vector<std::string> Channels;
  SourcesConfig Sources;
  AnalyzeConfig Analyze;
  MCPConfig MCP;
  ProposalsConfig Proposals;
  AgentsConfig Agents;

  std::string Path;  // the absolute path of the configuration file
  std::string Root;  // the directory that holds it: the project root
  bool Sealed = false;  // found for a sealed context: the PELG_ directory settings are not read

  /// An absolute path unchanged; a relative one joined to Root.
  std::string abs(std::string_view path) const;
  /// PELG_RULES_DIR when set and not empty (unchanged), else rules.dir, else "rules".
  std::string RulesDir() const;
  /// PELG_OUT_DIR when set and not empty (unchanged), else output.dir, else "build/rules".
  std::string OutDir() const;
  /// proposals.dir, else ".pelg/proposals".
  std::string ProposalsDir() const;
};

/// The configuration file names tried in each directory, in order.
inline constexpr const char* kConfigNames[] = {"pelg.yaml", "pelg.yml", "pelg.json"};

/// The error that means no configuration file was found; recognise it with isNoConfig.
const Error& errNoConfig();
/// Whether the error is errNoConfig, also when wrapped.
bool isNoConfig(const Error& error);

/// The -C directory, or "." when none was given.
std::string workDir(const Cli& cli);
/// The configuration file: --config (relative to -C), else PELG_CONFIG (unchanged),
/// else the first of kConfigNames found from the -C directory upwards. A sealed
/// context reads no PELG_CONFIG and looks in the -C directory alone.
Result<std::string> findConfig(const Cli& cli);
/// Reads and checks one configuration file; every error text begins with the path.
Result<Config> readConfig(const std::string& path);
/// findConfig, then readConfig; errors unchanged. The configuration of a sealed
/// context is Sealed.
Result<Config> loadConfig(const Cli& cli);
/// Root of the configuration, or on any configuration error the absolute -C
/// (or working) directory; fails only when that cannot be made absolute.
Result<std::string> projectRoot(const Cli& cli);

/// The project's ruleset files for check and test without arguments, with the
/// exit status: 0, 1 (no files), 2 (no configuration, after the usage line)
/// or 3 (a configuration that cannot be read). Diagnostics go to standard error.
std::pair<std::vector<std::string>, int> configuredRulesets(const Cli& cli, const std::string& command);

/// Whether the name, lower-cased, ends in ".ruleset.yaml", ".ruleset.yml" or ".ruleset.json".
bool isRulesetFile(std::string_view name);
/// The include glob language: "/"-separated elements, "**" for any number of elements.
bool globMatch(std::string_view pattern, std::string_view path);
/// The ruleset files under root, sorted by byte order: with patterns those whose
/// relative path matches one; without, those named like ruleset files. Tool,
/// dependency and build directories below the root are skipped; a directory that
/// cannot be read is left out with a "warning: " line on warnings, when given.
std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                      std::ostream* warnings = nullptr);
/// Command-line words as ruleset files: a directory stands for the ruleset files
/// under it, anything else for its resolved self; order kept.
std::vector<std::string> expand(const Cli& cli, const std::vector<std::string>& words);
/// The project's rulesets by metadata.id (a later file of one id wins).
Result<std::map<std::string, std::string>> rulesetIndex(const Cli& cli);

/// One row of the languages table; load holds the placeholders {{out}} and {{id}}.
struct Language {
  std::string title;
  std::string install;
  std::string load;
};
/// The languages a project may declare, keyed ts, python, java, go, other.
const std::map<std::string, Language>& languageTable();
/// The keys of languageTable, sorted.
const std::vector<std::string>& languageNames();

}  // namespace pelg::cli
