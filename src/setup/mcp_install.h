#pragma once
// What 'mcp install' would refuse in a project before it touches anything, for a
// command that chains it (init) to judge with its own files.

#include <string>
#include <vector>

#include "platform/result.h"
#include "project/context.h"

namespace pelg::setup {

/// The refusal that 'mcp install' of the named clients, each in its default scope,
/// would meet at a configuration file of the project at root: a symbolic link as the
/// file or on its way (files::checkLinksWithin), a folder or anything else than a
/// regular file in its place, or a file whose entries cannot be merged (it is no
/// JSON, say). The error begins with the client's name. Names that are no client
/// and files outside the project (user scope) are not judged here.
Status checkMcpInstall(const project::Invocation& invocation, const std::string& root,
                       const std::vector<std::string>& names);

}  // namespace pelg::setup
