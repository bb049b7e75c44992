#pragma once
// The invocation context handed to every command.

#include <iosfwd>
#include <string>

namespace pelg::cli {

struct Cli {
  std::string program;          // "pelg" or "pellagon": first word of every diagnostic
  std::istream* in = nullptr;   // the run's standard input
  std::ostream* out = nullptr;  // results
  std::ostream* err = nullptr;  // diagnostics
  std::string dir;              // the -C directory; empty when none was given
  std::string configPath;       // the --config file; empty when none was given
  std::string confine;          // no file a ruleset refers to is read outside it; empty: no limit
  // A hosted MCP workspace: the project is dir alone. The configuration is
  // looked for in dir only, never above it, and no PELG_ setting that would
  // point the project elsewhere (PELG_CONFIG, PELG_RULES_DIR, PELG_OUT_DIR) is read.
  bool sealed = false;
};

}  // namespace pelg::cli
