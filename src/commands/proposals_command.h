#pragma once
// The proposals command: list, show, accept and reject proposals
// (proposalsCommand itself is declared with the other handlers).

#include <string>

#include "project/context.h"
#include "proposals/store.h"

namespace pelg::commands {

/// Prints one proposal on standard output: its header, rationale, sources and
/// each file with its problems, notes and content (with diff: how it changes
/// the project's file), or with json the object of files and record. 0, or 1
/// when the proposal or one of its files cannot be read.
int showProposal(const project::Invocation& invocation, const proposals::Store& store, const std::string& id, bool diff,
                 bool json);

/// One line of the human listing: id, status and origin padded to 40, 8 and 8,
/// the filing time to the minute and the title; a line feed at the end.
std::string listLine(const proposals::Proposal& proposal);

}  // namespace pelg::commands
