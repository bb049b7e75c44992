#pragma once
// The ruleset commands behind `core`: compile, compile --all, manifest,
// evaluate and engine. Paths are already resolved against the -C directory.

#include <string>

#include "model/host_operators.h"
#include "values/value.h"
#include "platform/result.h"
#include "project/context.h"

namespace pelg::commands {

/// compile <file> [-o out]: the bundle on standard output, or written to the output path.
int compile(const project::Invocation& invocation, const std::string& rulesetPath, const std::string& outputPath);
/// compile --all [-o dir]: every configured ruleset as bundle and configured manifests;
/// the output option is taken as written (empty: the configured output directory).
int compileAll(const project::Invocation& invocation, const std::string& outputOption);
/// manifest: one manifest of a ruleset or bundle file, a --bundle or a --manifest.
int manifest(const project::Invocation& invocation, const std::string& positional, const std::string& bundlePath,
             const std::string& manifestPath, const std::string& channel, const std::string& outputPath);
/// evaluate: one request ("-" for standard input, JSON only) against a bundle or manifest.
int evaluate(const project::Invocation& invocation, const std::string& bundlePath, const std::string& manifestPath,
             const std::string& channel, const std::string& requestPath, const Operators* operators);
/// engine: the JSON Lines engine protocol on standard input and output.
int engine(const project::Invocation& invocation, const Operators* operators);

/// The value's JSON text (two-blank indent) and a newline, written to the path as
/// files::saveProjectFile writes it (missing directories are not created): inside
/// the project, never through a symbolic link.
Status writeOutputFile(const project::Invocation& invocation, const std::string& path, const Value& value);

}  // namespace pelg::commands
