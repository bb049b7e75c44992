/*
 * Runs the proposals subcommands against the confined store. proposalsCommand parses the options
 * after the subcommand word, opens the store, and then dispatches to list (no positionals), or to
 * show, accept and reject (exactly one id). Every record text is passed through terminalText or
 * terminalLine before it is printed, because the record was written by other programs. Usage and
 * option errors end with 2, a store that cannot be opened ends with 3, and failed accept, reject
 * or show lookups are reported through complain with 1.
 */
#include "commands/proposals_command.h"

#include <ostream>

#include "commands/commands.h"
#include "commands/propose.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "project/args.h"
#include "project/command_options.h"
#include "project/line_diff.h"
#include "project/output.h"
#include "project/terminal_text.h"
#include "project/usage.h"

namespace pelg::commands {

namespace {

using proposals::Proposal;
using proposals::Store;

// Everything shown comes from the record, which programs and AI tools wrote:
// texts that stand in one line of the output cannot break it (shownInLine);
// the rationale and the files' content keep their lines (shown).
std::string shown(std::string_view text) { return project::terminalText(text); }
std::string shownInLine(std::string_view text) { return project::terminalLine(text); }

// Unlike pelg::padded, the width is in characters, since record texts are
// rarely ASCII alone, and the text is first made safe for one line.
std::string padded(std::string_view text, size_t width) {
  // The width counts characters of the already one-line text, and longer texts are not cut: "é"
  // counts as 1 though it is 2 bytes, so padding it to 8 adds 7 spaces, while a 45-character id
  // pushes the following columns to the right.
  std::string out = shownInLine(text);
  size_t count = utf8::count(out);
  if (count < width) out.append(width - count, ' ');
  return out;
}

int list(const project::Invocation& invocation, const Store& store, const std::string& status, bool json) {
  // A record that cannot be read is warned about and left out, so one bad record does not stop the
  // listing; only an error of list itself fails the command.
  auto found = store.list(status, [&](const std::string&, const Error& error) {
    project::warn(invocation, error.message() + " (left out of the list)");
  });
  if (!found) return project::fail(invocation, found.error());
  // The JSON form prints an empty list when nothing is found, whereas the human form prints a "no
  // proposals in" line instead.
  if (json) {
    List items;
    for (const Proposal& p : *found) items.push_back(proposals::toValue(p));
    return project::printJSON(invocation, Value::list(std::move(items)));
  }
  if (found->empty()) {
    *invocation.Out << "no proposals in " << shownInLine(store.Dir) << "\n";
    return 0;
  }
  for (const Proposal& p : *found) *invocation.Out << listLine(p);
  return 0;
}

int accept(const project::Invocation& invocation, const Store& store, const std::string& id, bool force) {
  auto accepted = store.accept(id, force);
  if (!accepted) return project::complain(invocation, "proposals accept", accepted.error().message(), 1);
  *invocation.Out << "accepted " << shownInLine(accepted->ID) << ":\n";
  for (const proposals::File& f : accepted->Files) *invocation.Out << "  wrote " << shownInLine(f.Path) << "\n";
  *invocation.Out << "Next: " << invocation.Program << " check, then commit the files.\n";
  return 0;
}

int reject(const project::Invocation& invocation, const Store& store, const std::string& id,
           const std::string& reason) {
  auto rejected = store.reject(id, reason);
  if (!rejected) return project::complain(invocation, "proposals reject", rejected.error().message(), 1);
  *invocation.Out << "rejected " << shownInLine(rejected->ID) << "\n";
  return 0;
}

}  // namespace

std::string listLine(const Proposal& p) {
  // A record without a filing time shows the minute text of unsetTime, so the columns of the
  // listing stay in place.
  std::string created = proposals::minuteText(p.Created ? *p.Created : proposals::unsetTime());
  return padded(p.ID, 40) + " " + padded(p.Status, 8) + " " + padded(p.Origin, 8) + " " + created + "  " +
         shownInLine(p.Title) + "\n";
}

int showProposal(const project::Invocation& invocation, const Store& store, const std::string& id, bool diff,
                 bool json) {
  auto got = store.Get(id);
  if (!got) return project::complain(invocation, "proposals show", got.error().message(), 1);
  const Proposal& p = *got;

  if (json) {
    List fileList;
    for (const proposals::File& f : p.Files) {
      Value v = proposals::toValue(f);
      // In the JSON form a file whose content cannot be read gets an empty "content" string,
      // whereas the human form below fails on it.
      auto content = store.content(p.ID, f.Path);
      v.asObjectPtr()->Set("content", Value::string(content ? *content : std::string()));
      fileList.push_back(v);
    }
    Value out = Value::object();
    out.asObjectPtr()->Set("files", Value::list(std::move(fileList)));
    out.asObjectPtr()->Set("proposal", proposals::toValue(p));
    return project::printJSON(invocation, out);
  }

  std::ostream& out = *invocation.Out;
  out << shownInLine(p.ID) << "  " << shownInLine(p.Title) << "  (" << shownInLine(p.Status) << ", "
      << shownInLine(p.Origin) << ")\n";
  if (!p.Rationale.empty()) out << "\n" << shown(p.Rationale) << "\n";
  if (!p.SourceRefs.empty()) {
    out << "\nFrom: ";
    for (size_t i = 0; i < p.SourceRefs.size(); ++i) out << (i > 0 ? ", " : "") << shownInLine(p.SourceRefs[i]);
    out << "\n";
  }
  for (const proposals::File& f : p.Files) {
    // An empty Before marks the file as new; any Before text means it replaces a project file.
    out << "\n== " << shownInLine(f.Path) << " (" << (f.Before.empty() ? "new file" : "replaces the existing file")
        << ")\n";
    for (const std::string& problem : f.Problems) out << "  PROBLEM " << shownInLine(problem) << "\n";
    for (const std::string& note : f.Notes) out << "  NOTE    " << shownInLine(note) << "\n";
    auto content = store.content(p.ID, f.Path);
    // Files earlier in the list have already been printed when this fails, so the output stops
    // partway.
    if (!content) return project::fail(invocation, content.error());
    if (diff && !f.Before.empty()) {
      std::string current;
      // The project's current file is reached only through within under the store's root; when
      // within refuses it or the read fails, current stays empty and the diff is taken against
      // empty text.
      if (auto project = proposals::within(store.Root, f.Path)) {
        if (auto bytes = files::readFile(*project, store.ReadLimit)) current = std::move(*bytes);
      }
      out << shown(project::lineDiff(current, *content));
    } else {
      out << shown(*content);
    }
  }
  return 0;
}

int proposalsCommand(const project::Invocation& invocation, const project::Words& words) {
  if (words.empty()) {
    project::usage(invocation, "proposals");
    return 2;
  }
  const std::string& sub = words[0];
  // Only the words after the subcommand are parsed, so the subcommand is never a positional.
  auto args = project::optionsOf("proposals").parse(project::Words(words.begin() + 1, words.end()));
  if (!args) return project::complain(invocation, "proposals", args.error().message(), 2);
  // The store is confined before dispatch, so even list fails with 3 when proposals.dir leads
  // outside the project.
  auto found = confinedStore(invocation);
  if (!found) return project::complain(invocation, "proposals", found.error().message(), 3);
  const Store& s = *found;
  const std::vector<std::string>& positionals = args->Positionals;

  if (sub == "list" && positionals.empty()) return list(invocation, s, args->get("status"), args->has("--json"));
  if (positionals.size() == 1) {
    const std::string& id = positionals[0];
    if (sub == "show") return showProposal(invocation, s, id, args->has("--diff"), args->has("--json"));
    if (sub == "accept") return accept(invocation, s, id, args->has("--force"));
    if (sub == "reject") return reject(invocation, s, id, args->get("reason"));
  }
  // An unknown subcommand, list with positionals, or show, accept or reject without exactly one id
  // all end here.
  project::usage(invocation, "proposals");
  return 2;
}

}  // namespace pelg::commands
