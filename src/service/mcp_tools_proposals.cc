// The tools of the proposals store: propose_ruleset (the one tool that
// writes, and only into the store), list_proposals and get_proposal.

#include <algorithm>
#include <optional>

#include "commands/propose.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/file_writing.h"
#include "proposals/proposal.h"
#include "service/mcp_tools.h"

namespace pelg::service {

namespace {

/// The project's proposals store, refused when its directory lies outside the project (an
/// absolute or "../" proposals.dir, or a link on the way): over MCP every proposal is written
/// and read inside the project.
Result<proposals::Store> projectStore(const project::Invocation& context) {
  Result<proposals::Store> opened = commands::store(context);
  if (!opened.ok()) return opened.error();
  if (!commands::storeInsideProject(*opened)) {
    return Error("the proposals directory " + quote(opened->Dir) +
                 " is outside the project; the MCP server keeps proposals inside it (set proposals.dir to a "
                 "directory of the project)");
  }
  return opened;
}

// What the agent tells the user once the proposal is stored. Accepting is advised only
// for a proposal that passes check: accept refuses any other without --force.
std::string nextStep(const proposals::Proposal& stored) {
  const std::string& id = stored.ID;
  if (stored.Status == "invalid") {
    return "This proposal does not pass check and cannot be accepted: fix the problems listed in proposal.files "
           "(the check tool takes each file as content), then propose the files again under a new id. Tell the "
           "user: pelg proposals show " +
           id + " lists the problems, and pelg proposals reject " + id + " sets this proposal aside.";
  }
  return "Tell the user: pelg proposals show " + id + ", then pelg proposals accept " + id;
}

}  // namespace

Result<Value> proposeRulesetTool(const ToolCall& call) {
  auto texts = argTexts(call.Arguments, {"id", "title", "rationale"});
  if (!texts.ok()) return texts.error();
  Result<std::vector<std::string>> sourceRefs = argStrings(call.Arguments, "source_refs");
  if (!sourceRefs.ok()) return sourceRefs.error();
  // A file without its content would be proposed as an empty file, which no check passes.
  Result<std::vector<ArgFile>> sent = argFiles(call.Arguments, "files", FileContent::Required);
  if (!sent.ok()) return sent.error();
  proposals::FileContents files;
  for (ArgFile& file : *sent) {
    std::replace(file.Path.begin(), file.Path.end(), '\\', '/');
    files[file.Path] = withLFLineEnds(file.Content);
  }
  proposals::Proposal proposal;
  proposal.ID = (*texts)[0];
  proposal.Title = (*texts)[1];
  proposal.Origin = "mcp";
  proposal.Rationale = (*texts)[2];
  proposal.SourceRefs = std::move(*sourceRefs);

  // The proposed rulesets are checked, golden tests and all, as a reader: the lock is held
  // alone for the writing only, so that other calls do not wait for the tests.
  std::optional<commands::Validation> checked;
  Result<Value> readable = call.onProject(Access::Read, [&](const project::Invocation& context) -> Result<Value> {
    if (Result<proposals::Store> opened = projectStore(context); !opened.ok()) return opened.error();
    Result<commands::Validation> found = commands::checkProposed(context, files);
    if (!found.ok()) return found.error();
    checked = std::move(*found);
    return Value();
  });
  if (!readable.ok()) return readable.error();
  return call.onProject(Access::Write, [&](const project::Invocation& context) -> Result<Value> {
    if (Result<proposals::Store> opened = projectStore(context); !opened.ok()) return opened.error();
    Result<proposals::Proposal> stored = commands::proposeAs(context, std::move(proposal), files, false, &*checked);
    if (!stored.ok()) return stored.error();
    ObjectPtr result = Object::make();
    result->Set("proposal", proposals::toValue(*stored));
    result->Set("next", Value::string(nextStep(*stored)));
    return toAny(Value(result));
  });
}

Result<Value> listProposalsTool(const ToolCall& call) {
  Result<std::string> status = argString(call.Arguments, "status");
  if (!status.ok()) return status.error();
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<proposals::Store> opened = projectStore(context);
    if (!opened.ok()) return opened.error();
    Result<std::vector<proposals::Proposal>> found = opened->list(*status);
    if (!found.ok()) return found.error();
    List items;
    for (const proposals::Proposal& p : *found) items.push_back(proposals::toValue(p));
    ObjectPtr result = Object::make();
    result->Set("proposals", Value::list(std::move(items)));
    return toAny(Value(result));
  });
}

Result<Value> getProposalTool(const ToolCall& call) {
  Result<std::string> given = argString(call.Arguments, "id");
  if (!given.ok()) return given.error();
  const std::string& id = *given;
  return call.onProject([&](const project::Invocation& context) -> Result<Value> {
    Result<proposals::Store> opened = projectStore(context);
    if (!opened.ok()) return opened.error();
    Result<proposals::Proposal> proposal = opened->Get(id);
    if (!proposal.ok()) return proposal.error();
    ObjectPtr contents = Object::make();
    for (const proposals::File& file : proposal->Files) {
      Result<std::string> content = opened->content(id, file.Path);
      contents->Set(file.Path, Value::string(content.ok() ? *content : ""));
    }
    ObjectPtr result = Object::make();
    result->Set("proposal", proposals::toValue(*proposal));
    result->Set("contents", Value(contents));
    return toAny(Value(result));
  });
}

}  // namespace pelg::service
