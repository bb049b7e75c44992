#pragma once
// The project configuration (pelg.yaml, pelg.yml or pelg.json at the project
// root): where it is found, how it is read, and the directories it names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "project/context.h"

namespace pelg::project {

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
  std::string rulesDir() const;
  /// rulesDir for reading from: refused when it comes from this file (rules.dir,
  /// or its default) and leads out of the project, into neither Root nor the git
  /// work tree that holds it (ProjectFolders): "%s: rules.dir %q leads to %q,
  /// outside the project (%s); ...", naming the command line and PELG_RULES_DIR,
  /// which may name a folder anywhere; or when it resolves into a .git folder
  /// there ("%s: rules.dir %q lies in a .git folder, which is git's own; ...").
  Result<std::string> readableRulesDir() const;
  /// PELG_OUT_DIR when set and not empty (unchanged), else output.dir, else "build/rules".
  std::string outDir() const;
  /// outDir for writing into: refused when it comes from output.dir and lies
  /// outside Root lexically ("%s: output.dir %q lies outside the project (%s); ...",
  /// naming -o and PELG_OUT_DIR, which may lead anywhere) or in a .git folder below
  /// it ("%s: output.dir %q lies in a .git folder, which is git's own; ...").
  Result<std::string> writableOutDir() const;
  /// proposals.dir, else ".pelg/proposals".
  std::string proposalsDir() const;

 private:
  /// PELG_OUT_DIR unchanged, empty when not set or Sealed.
  std::string outDirOverride() const;
};

/// The configuration file names tried in each directory, in order.
inline constexpr const char* kConfigNames[] = {"pelg.yaml", "pelg.yml", "pelg.json"};

/// The error that means no configuration file was found; recognise it with isNoConfig.
const Error& errNoConfig();
/// Whether the error is errNoConfig, also when wrapped.
bool isNoConfig(const Error& error);

/// The -C directory, or "." when none was given.
std::string workDir(const Invocation& invocation);
/// The configuration file: --config (relative to -C), else PELG_CONFIG (unchanged),
/// else the first of kConfigNames found from the -C directory upwards. A sealed
/// context reads no PELG_CONFIG and looks in the -C directory alone.
Result<std::string> findConfig(const Invocation& invocation);
/// Reads (within readLimit bytes) and checks one configuration file; every error text
/// begins with the path.
Result<Config> readConfig(const std::string& path, int64_t readLimit);
/// findConfig, then readConfig; errors unchanged. The configuration of a sealed
/// context is Sealed.
Result<Config> loadConfig(const Invocation& invocation);
/// Root of the configuration, or on any configuration error the absolute -C
/// (or working) directory; fails only when that cannot be made absolute.
Result<std::string> projectRoot(const Invocation& invocation);

}  // namespace pelg::project
