#pragma once
// The usage lines of the commands: each command's name, synopsis and summary,
// in the order of the usage text. A command prints its line on wrong use; the
// command table of the front door adds each command's help and handler.

#include <string>
#include <string_view>
#include <vector>

#include "project/context.h"

namespace pelg::project {

/// One command's usage line.
struct UsageLine {
  std::string Name;
  std::string Synopsis;  // printed after the name in usage lines; continuation lines start "\n" + ten blanks
  std::string Summary;   // one line
};

/// The 16 commands in the order of the usage text and of shell completion; built once, read-only.
const std::vector<UsageLine>& usageLines();
/// The line of the command named exactly name, or nullptr.
const UsageLine* usageLine(std::string_view name);

/// The whole usage text for the program name.
std::string usageText(std::string_view program);
/// Writes "usage: <program> <name> <synopsis>\n" on standard error; for a name not in
/// the table, the whole usage text. Handlers then return 2.
void usage(const Invocation& invocation, std::string_view name);

}  // namespace pelg::project
