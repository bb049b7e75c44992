// The entry's helpers and the dispatch of one command line.

#include "cli/app.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "platform/ending_signals.h"
#include "platform/env_settings.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/global_options.h"
#include "project/output.h"

namespace pelg::cli {

std::string programName(std::string_view programPath) {
  if (std::string forced = envText("PELG_PROGRAM_NAME"); forced == "pelg" || forced == "pellagon") return forced;
  size_t slash = programPath.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  return asciiLower(base).starts_with("pellagon") ? "pellagon" : "pelg";
}

int helpCommand(const project::Invocation& invocation, const project::Words& words) {
  if (words.empty()) {
    *invocation.Out << project::usageText(invocation.Program);
    return 0;
  }
  const Command* command = lookup(words[0]);
  if (command == nullptr) {
    return project::complain(invocation, "help", "unknown command " + quote(words[0]), 2);
  }
  *invocation.Out << "usage: " << invocation.Program << " " << command->Name << " " << command->Synopsis << "\n\n"
                  << command->Summary << "\n";
  if (!command->Help.empty()) *invocation.Out << "\n" << replacedAll(command->Help, "{program}", invocation.Program);
  return 0;
}

int Main(std::string program, std::vector<std::string> words, std::istream& in, std::ostream& out,
         std::ostream& err) {
  project::Invocation invocation;
  invocation.Program = std::move(program);
  invocation.In = &in;
  invocation.Out = &out;
  invocation.Err = &err;

  // Global options come before the command word; after it every word is the command's.
  size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next];
    const project::GlobalOption* option = project::globalOption(word);
    if (option == nullptr) break;
    std::string value;
    if (option->valued()) {
      size_t equals = word.find('=');
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
        next += 1;
      } else if (next + 1 < words.size()) {
        value = words[next + 1];
        next += 2;
      } else {
        return project::complain(invocation, "", word + " needs a value", 2);
      }
    } else {
      next += 1;
    }
    switch (option->Action) {
      case project::GlobalAction::Help:
        return helpCommand(invocation, project::Words(words.begin() + static_cast<std::ptrdiff_t>(next), words.end()));
      case project::GlobalAction::Version:
        return commands::rulesetCommand(invocation, "version", {});
      case project::GlobalAction::NoColor:
        // For the programs this run starts; this program itself prints no colour.
        ::setenv("NO_COLOR", "1", 1);
        break;
      case project::GlobalAction::Directory:
        invocation.Dir = std::move(value);
        break;
      case project::GlobalAction::ConfigFile:
        invocation.ConfigPath = std::move(value);
        break;
    }
  }

  if (next == words.size()) {
    err << project::usageText(invocation.Program);
    return 2;
  }
  const std::string& name = words[next];
  project::Words rest(words.begin() + static_cast<std::ptrdiff_t>(next) + 1, words.end());
  if (name != "help" && !rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    return helpCommand(invocation, {name});
  }
  const Command* command = lookup(name);
  if (command == nullptr) {
    project::writeDiagnostic(invocation, "", "unknown command " + quote(name));
    err << "\n" << project::usageText(invocation.Program);
    return 2;
  }
  auto readLimit = envInt(files::kReadLimitSetting, 0);  // 0: unset
  if (!readLimit) {
    return project::complain(invocation, "", readLimit.error().message(), 2);
  }
  invocation.ReadLimit = *readLimit > 0 ? *readLimit : files::kDefaultReadLimit;
  invocation.ScanLimit = *readLimit > 0 ? *readLimit : files::kDefaultScanLimit;
  // An ending signal removes the temporary file being written and ends the
  // programs the run started; the MCP server takes the signals over while it
  // serves, to end in its own way once its work is put away.
  signals::watch();
  // Out of memory the command cannot finish, but it must say so and fail
  // cleanly instead of aborting.
  try {
    return command->Run(invocation, rest);
  } catch (const std::bad_alloc&) {
    out.flush();
    return project::complain(invocation, command->Name, "not enough memory", 1);
  }
}

}  // namespace pelg::cli
