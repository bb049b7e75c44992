#pragma once
// The invocation context handed to every command: what one run of the command
// line decides (its directory, configuration file, confinement, whether it is
// sealed, the limits read from the environment), copied into every context made
// from it (the MCP server's project context, each hosted call's workspace, the
// commands init chains). Settings only one command uses are read where it runs
// and go into its options. So one process can run the command line any number
// of times, as the tests do, and no run sees what an earlier one set.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace pelg::project {

/// The words of a command line after the command name.
using Words = std::vector<std::string>;

class SchemaFileCache;

struct Invocation {
  std::string Program;          // "pelg" or "pellagon": first word of every diagnostic
  std::istream* In = nullptr;   // the run's standard input
  std::ostream* Out = nullptr;  // results
  std::ostream* Err = nullptr;  // diagnostics
  std::string Dir;              // the -C directory; empty when none was given
  std::string ConfigPath;       // the --config file; empty when none was given
  std::string Confine;          // no file a ruleset refers to is read outside it; empty: no limit
  // The folders a check's command line names: without a pelg.yaml, one of them
  // may stand for the project of the rulesets it holds (unconfiguredProject).
  std::vector<std::string> NamedFolders = {};
  // A hosted MCP workspace: the project is dir alone. The configuration is
  // looked for in dir only, never above it, and no PELG_ setting that would
  // point the project elsewhere (PELG_CONFIG, PELG_RULES_DIR, PELG_OUT_DIR) is read.
  bool Sealed = false;
  // The most bytes one file or standard input may hold when the run reads it whole
  // (PELG_MAX_FILE_BYTES). Every context made from this one carries it over.
  int64_t ReadLimit = files::kDefaultReadLimit;
  // The most bytes of one file that analyze scans; PELG_MAX_FILE_BYTES sets it
  // with the read limit, and its default is smaller. Carried over as the read limit is.
  int64_t ScanLimit = files::kDefaultScanLimit;
  // The entity schema documents that the loads of this context and of every
  // context copied from it share (project/load_file.h); none: each load reads
  // its files. Set by a run that checks many rulesets of one description, on a
  // context of its own, so that no later run sees what it read.
  std::shared_ptr<SchemaFileCache> SchemaFiles = nullptr;
};

}  // namespace pelg::project
