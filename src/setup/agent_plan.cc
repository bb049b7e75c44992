/*
 * Works out the full 'agent install' plan without writing anything: templates from the assets are
 * expanded with the project's {{rules}} and {{out}} values, split into front matter and body, and
 * turned into command, role, skill and playbook texts. agentFiles plans the AGENTS.md block first,
 * then the portable skills, then each tool's files through addToolFiles. All of these steps append
 * to the one AgentPlan that PlanSteps refers to. Block files that lead to one file on disk share a
 * SharedBlock, keyed by the resolved path. Last, planned paths whose disk text still equals an
 * earlier version's output are marked Legacy.
 */
#include "setup/agent_plan.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "assets/assets.h"
#include "clients/agent_tools.h"
#include "values/yaml_string.h"
#include "platform/files.h"
#include "platform/linked_place.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "project/config.h"
#include "project/config_languages.h"
#include "setup/agent_plan_steps.h"

namespace pelg::setup {

namespace {

// The documentation site moved; files an earlier version wrote may still name the old host,
// and are recognised as that version's output all the same.
constexpr std::string_view kOldDocsHost = "docs.pellagon.dev";
constexpr std::string_view kDocsHost = "docs.pellagon.io";

// Built once on first call; skillsFor starts every skill list with these, in this order.
const std::vector<std::string>& baseSkills() {
  static const std::vector<std::string> skills = {"pellagon", "pellagon-review", "pellagon-migrate",
                                                  "pellagon-architecture"};
  return skills;
}

// Only the first match is replaced: replaceFirst("a{{x}}b{{x}}", "{{x}}", "-") gives "a-b{{x}}".
// An empty from matches at 0, so to is put in front.
std::string replaceFirst(std::string_view text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out.append(to);
  out.append(text.substr(at + from.size()));
  return out;
}

// A missing key and an empty value both give "", so callers cannot tell them apart.
std::string value(const FrontMatter& front, const std::string& key) {
  auto it = front.Keys.find(key);
  return it == front.Keys.end() ? std::string() : it->second;
}

// The first sentence of a skill description: up to and including the full stop of the
// first ". " after the first character; the whole text when there is none.
std::string firstSentence(std::string_view description) {
  // "Checks rules. Use when asked." finds ". " at 12 and keeps "Checks rules."; a text that starts
  // with ". " is kept whole.
  size_t at = description.find(". ");
  if (at == std::string_view::npos || at == 0) return std::string(description);
  return std::string(description.substr(0, at + 1));
}

// Each value falls back to its default on its own: without a loaded configuration both stay
// "rules" and "build/rules", and a failed files::rel keeps just that one.
Placeholders placeholdersOf(const project::Invocation& invocation) {
  Placeholders p;
  auto config = project::loadConfig(invocation);
  if (!config) return p;
  if (auto rules = files::rel(config->Root, config->rulesDir())) p.Rules = *rules;
  if (auto out = files::rel(config->Root, config->outDir())) p.Out = *out;
  return p;
}

// Used on the skills list so that the playbook's own text after {{skills}} decides the line breaks
// there.
std::string_view withoutTrailingLineBreaks(std::string_view text) { return trimTrailing(text, "\r\n"); }

// The lines of the skills section of the playbook.
std::string skillsList(const std::vector<std::string>& skills, const std::vector<AgentCommandTemplate>& commands) {
  // Lists each planned skill with its template's first sentence, then each command whose skill
  // name has no skill template. A command that has a template is skipped even when its skill is
  // not planned, the same as in addSkills.
  std::string out;
  for (const std::string& skill : skills) {
    FrontMatter front = frontmatter(assets::skill(skill));
    out += "- `" + skill + "`: " + firstSentence(value(front, "description")) + "\n";
  }
  const std::vector<std::string> templates = assets::skills();
  for (const AgentCommandTemplate& command : commands) {
    std::string name = command.skillName();
    if (std::find(templates.begin(), templates.end(), name) != templates.end()) continue;
    out += "- `" + name + "`: " + command.Description + ".\n";
  }
  return out;
}

}  // namespace

// ---- Placeholders and quoting ----

std::string Placeholders::expand(std::string_view text) const {
  static constexpr std::string_view kRules = "{{rules}}";
  static constexpr std::string_view kOut = "{{out}}";
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  // Replaced text is never scanned again, so a Rules value holding "{{out}}" stays literal;
  // "{{rules}}/a" with Rules "rules" gives "rules/a".
  while (i < text.size()) {
    if (text.substr(i, kRules.size()) == kRules) {
      result += Rules;
      i += kRules.size();
    } else if (text.substr(i, kOut.size()) == kOut) {
      result += Out;
      i += kOut.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

// Agent files quote the program's own texts (descriptions, hints, globs), which hold
// no line break or control character; a TOML basic string escapes the same two.
std::string yamlString(std::string_view text) { return yamlQuoted(text, YAMLEscapes::QuoteAndBackslash); }

std::string tomlQuote(std::string_view text) { return yamlQuoted(text, YAMLEscapes::QuoteAndBackslash); }

// An empty list gives ""; {"a", "b"} gives "a", "b", each in double quotes.
std::string quotedList(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += yamlString(list[i]);
  }
  return out;
}

std::string unquote(std::string_view text) {
  // Only a text that both starts and ends with a double quote is unescaped, so a lone '"' comes
  // back unchanged.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) ++i;
    out += inner[i];
  }
  return out;
}

// ---- Templates ----

FrontMatter frontmatter(std::string_view text) {
  FrontMatter front;
  // Front matter needs "---\n" at the very start and a later "\n---\n"; a file with CR LF ends has
  // neither, so all of it becomes body.
  size_t close = text.size() > 3 && text.substr(0, 4) == "---\n" ? text.find("\n---\n", 4) : std::string_view::npos;
  if (close == std::string_view::npos) {
    front.Body = std::string(text);
    return front;
  }
  std::string_view header = text.substr(4, close - 4);
  // 5 is the length of "\n---\n", so the body starts just after the closing line; leading blank
  // lines are then dropped.
  std::string_view body = text.substr(close + 5);
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
  front.Body = std::string(body);

  for (std::string_view line : splitAt(header, '\n')) {
    // The key ends at the first colon, so "a: b: c" gives key "a" and value "b: c"; lines without
    // a colon are ignored, and a repeated key keeps its last value.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    front.Keys[std::string(trimBlanks(line.substr(0, colon)))] = std::string(trimBlanks(line.substr(colon + 1)));
  }
  return front;
}

// With placeholder "<x>" and ArgDefault "the whole project" this gives "<x> (when nothing is
// given: the whole project)".
std::string AgentCommandTemplate::withPlaceholder(std::string_view placeholder) const {
  return std::string(placeholder) + " (when nothing is given: " + ArgDefault + ")";
}

std::string AgentCommandTemplate::body(std::string_view placeholder) const {
  return replacedAll(Body, "{{args}}", withPlaceholder(placeholder));
}

std::string AgentCommandTemplate::plain() const {
  return replacedAll(
      Body, "{{args}}",
      "what the user named with the request (" + ArgHelp + "; when nothing is given: " + ArgDefault + ")");
}

// "pelg-capture" and "capture" both give "pellagon-capture"; a name shorter than five characters
// cannot match the prefix and is kept whole.
std::string AgentCommandTemplate::skillName() const {
  std::string_view name = Name;
  if (name.substr(0, 5) == "pelg-") name.remove_prefix(5);
  return "pellagon-" + std::string(name);
}

// Placeholders are expanded before the front matter is split, so every field already holds the
// project's paths. Name is the only field kept with its quotes.
std::vector<AgentCommandTemplate> agentCommands(const Placeholders& placeholders) {
  std::vector<AgentCommandTemplate> out;
  for (const std::string& file : assets::commands()) {
    FrontMatter front = frontmatter(placeholders.expand(assets::templateText("commands/" + file)));
    AgentCommandTemplate command;
    command.Name = value(front, "name");
    command.Description = unquote(value(front, "description"));
    command.Hint = unquote(value(front, "argument-hint"));
    command.ArgDefault = unquote(value(front, "argument-default"));
    command.When = unquote(value(front, "skill-when"));
    std::string argument = unquote(value(front, "argument"));
    // "path|a folder" gives Arg "path" and ArgHelp "a folder"; with no bar, substr keeps the whole
    // text and ArgHelp stays empty.
    size_t bar = argument.find('|');
    command.Arg = argument.substr(0, bar);
    if (bar != std::string::npos) command.ArgHelp = argument.substr(bar + 1);
    command.Body = std::move(front.Body);
    out.push_back(std::move(command));
  }
  return out;
}

std::vector<AgentRole> roles(const Placeholders& placeholders) {
  std::vector<AgentRole> out;
  for (const std::string& file : assets::roles()) {
    FrontMatter front = frontmatter(placeholders.expand(assets::templateText("roles/" + file)));
    AgentRole role;
    role.Name = value(front, "name");
    role.Description = value(front, "description");
    role.ClaudeTools = value(front, "tools");
    role.Body = std::move(front.Body);
    // Read-only is decided by these two role names alone, not by the template's tools line.
    role.ReadOnly = role.Name == "pelg-analyst" || role.Name == "pelg-reviewer";
    out.push_back(std::move(role));
  }
  return out;
}

// Every language name is tried when langs is empty. Keys without a stack skill add nothing, and a
// skill already listed (a base skill, or one shared by two stacks) is added once.
std::vector<std::string> skillsFor(const std::vector<std::string>& langs) {
  std::vector<std::string> skills = baseSkills();
  const std::vector<std::string>& keys = langs.empty() ? project::languageNames() : langs;
  for (const std::string& key : keys) {
    auto it = clients::stackSkills().find(key);
    if (it == clients::stackSkills().end()) continue;
    if (std::find(skills.begin(), skills.end(), it->second) == skills.end()) skills.push_back(it->second);
  }
  return skills;
}

// ---- Legacy outputs ----

std::map<std::string, std::string> legacyOutputs(const Placeholders& placeholders) {
  std::map<std::string, std::string> out;
  std::string skill = placeholders.expand(assets::templateText("legacy/skill.md"));
  out[".agents/skills/pellagon/SKILL.md"] = skill;
  out[".claude/skills/pellagon/SKILL.md"] = skill;
  // Only the inserted playbook is expanded, not the cursor template around it.
  out[".cursor/rules/pellagon.mdc"] = replaceFirst(assets::templateText("legacy/cursor.mdc"), "{{playbook}}",
                                                   placeholders.expand(assets::templateText("legacy/playbook.md")));
  for (const std::string& file : assets::roles()) {
    out[".claude/agents/" + file] = placeholders.expand(assets::templateText("roles/" + file));
  }
  return out;
}

// The result is compared with legacyOutputs entries as they stand, so those must already use LF
// ends and the current host.
std::string normalizeLegacy(std::string_view text) {
  return replacedAll(withLFLineEnds(text), kOldDocsHost, kDocsHost);
}

// ---- Planning steps ----

std::optional<std::string> readWhereLinksLead(const std::string& root, const std::string& path, int64_t readLimit) {
  // A refused link, a missing file or a read failure all come back as nullopt, with no problem
  // recorded.
  auto place = files::followProjectLinks(root, path);
  if (!place || place->Missing) return std::nullopt;
  auto bytes = files::readFile(files::join(root, place->Path), readLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

const std::vector<std::string>& rulesetGlobs() {
  static const std::vector<std::string> globs = {"**/*.ruleset.yaml", "**/*.ruleset.yml", "**/*.ruleset.json",
                                                 "pelg.yaml"};
  return globs;
}

// {"name: x"} gives "---\nname: x\n---\n\n"; an empty list still gives both fence lines.
std::string frontBlock(const std::vector<std::string>& lines) {
  return "---\n" + joined(lines, "\n") + "\n---\n\n";
}

// With an empty front the marker becomes the file's first line.
std::string withMarker(std::string_view front, std::string_view body) {
  return std::string(front) + std::string(managedLine) + "\n\n" + std::string(body);
}

bool PlanSteps::hasTool(std::string_view name) const {
  return std::find(Plan.Tools.begin(), Plan.Tools.end(), name) != Plan.Tools.end();
}

void PlanSteps::addFile(const std::string& path, std::string content) {
  // false here and true in addBlock: only managed blocks keep their line ends.
  Plan.Files.push_back({path, std::move(content), 0, false});
}

void PlanSteps::addBlock(const std::string& path, std::string_view title, std::string_view body) {
  // The file the block goes into: where the links on its way lead, held to the project.
  // A link the writer refuses is never read through: the text beyond it is not the
  // project's to merge into a plan.
  auto place = files::followProjectLinks(Root, path);
  if (!place) {
    Plan.Problems.push_back(place.error().message());
    return;
  }
  const std::string written = place->Path;
  // The message says whether a link led to the folder, since only the folder itself can be moved
  // away.
  if (!place->Missing && place->Type == files::FileType::Directory) {
    Plan.Problems.push_back(place->Link.empty() ? quote(path) + " is a folder, not a file; move it away, then run again"
                                                : quote(path) + " leads to " + quote(written) +
                                                      ", a folder, not a file; pelg writes nothing through it");
    return;
  }
  std::string existing;
  if (auto bytes = files::readFile(files::join(Root, written), ReadLimit)) {
    existing = std::move(*bytes);
  } else if (!files::isNotExist(bytes.error())) {
    // Only a missing file is empty: replacing one that merely could not be read would
    // lose the user's text around the block.
    Plan.Problems.push_back(path + ": " + bytes.error().message());
    return;
  }
  // Paths that resolve to one written file share state: the first call sets the title, and later
  // ones add their bodies.
  SharedBlock group = Blocks.count(written) > 0 ? Blocks[written] : SharedBlock{std::string(title), {}, {}};
  // The file's own title wins over a link's. If CLAUDE.md is planned before AGENTS.md, AGENTS.md's
  // later call takes the title over.
  if (path == written) group.Title = std::string(title);
  const std::string own(trimTrailing(body, "\r\n"));
  if (std::find(group.Bodies.begin(), group.Bodies.end(), own) == group.Bodies.end()) group.Bodies.push_back(own);
  // Each call merges every body of the group into the text read from disk, so the result is
  // complete however many paths share the file.
  auto merged = upsertBlock(existing, group.Title, joined(group.Bodies, "\n\n"));
  if (!merged) {
    Plan.Problems.push_back(path + ": " + merged.error().message());
    return;
  }
  // Earlier plan entries for the same file get the newest merged text, so all of them hold the
  // same content.
  for (size_t index : group.Files) Plan.Files[index].Content = *merged;
  // The index is taken before the push, so it is the new entry's index.
  group.Files.push_back(Plan.Files.size());
  Plan.Files.push_back({path, std::move(*merged), 0, true});
  Plan.Always.insert(path);
  Blocks[written] = std::move(group);
}

void PlanSteps::addSkills(const std::string& dir) {
  for (const std::string& skill : Plan.Skills) {
    // The name and description are copied as they stand in the template front matter, quotes
    // included.
    FrontMatter front = frontmatter(Placeholders.expand(assets::skill(skill)));
    addFile(dir + "/" + skill + "/SKILL.md",
            withMarker(frontBlock({"name: " + value(front, "name"), "description: " + value(front, "description")}),
                       front.Body));
  }
  const std::vector<std::string> templates = assets::skills();
  for (const AgentCommandTemplate& command : Commands) {
    std::string name = command.skillName();
    // A command gets its own skill file only when no planned skill and no skill template already
    // has its name.
    if (std::find(Plan.Skills.begin(), Plan.Skills.end(), name) != Plan.Skills.end()) continue;
    if (std::find(templates.begin(), templates.end(), name) != templates.end()) continue;
    addFile(dir + "/" + name + "/SKILL.md",
            withMarker(
                frontBlock({"name: " + name, "description: " + yamlString(command.Description + ". " + command.When)}),
                command.plain()));
  }
}

void PlanSteps::addRoles(const std::string& dir, std::string_view extension,
                         const std::function<std::vector<std::string>(const AgentRole&)>& lines) {
  for (const AgentRole& role : RoleList) {
    // The callback gives each tool's own front-matter lines; the body and the marker are the same
    // for every tool.
    addFile(dir + "/" + role.Name + std::string(extension), withMarker(frontBlock(lines(role)), role.Body));
  }
}

// ---- The plan ----

AgentPlan agentFiles(const project::Invocation& invocation, const std::string& root,
                     const std::vector<std::string>& tools, const std::vector<std::string>& langs) {
  AgentPlan plan;
  plan.Tools = tools;
  plan.Langs = langs;
  plan.Skills = skillsFor(langs);

  // Plan is bound to the local plan, so every step fills what is returned. The members left empty
  // here are filled below, once Placeholders is set.
  PlanSteps steps{root, invocation.ReadLimit, plan, placeholdersOf(invocation), {}, {}, {}, {}, {}, {}, {}};
  steps.Commands = agentCommands(steps.Placeholders);
  steps.RoleList = roles(steps.Placeholders);
  // The playbook is completed before the AGENTS.md block is planned, with the plan's skills and
  // commands in its skills section.
  steps.PlaybookText = replaceFirst(steps.Placeholders.expand(assets::templateText("playbook.md")), "{{skills}}",
                                    withoutTrailingLineBreaks(skillsList(plan.Skills, steps.Commands)));
  steps.ScopedText = steps.Placeholders.expand(assets::templateText("scoped.md"));
  steps.CodeText = steps.Placeholders.expand(assets::templateText("code.md"));
  // Globs are appended in stack order; duplicates are kept, and stacks with no entry add nothing.
  for (const std::string& lang : langs) {
    auto globs = clients::codeGlobs().find(lang);
    if (globs != clients::codeGlobs().end())
      steps.CodeGlobs.insert(steps.CodeGlobs.end(), globs->second.begin(), globs->second.end());
  }

  // AGENTS.md comes first, so a tool's block file that leads to it joins its group.
  steps.addBlock("AGENTS.md", "AGENTS.md", steps.PlaybookText);
  steps.addSkills(".agents/skills");
  for (const std::string& tool : tools) addToolFiles(steps, tool);

  const std::map<std::string, std::string> legacy = legacyOutputs(steps.Placeholders);
  // Only planned paths that an earlier version also wrote are checked. A file that cannot be read,
  // or that differs, is not marked Legacy.
  for (const project::FileWrite& file : plan.Files) {
    auto old = legacy.find(file.Path);
    if (old == legacy.end()) continue;
    auto bytes = readWhereLinksLead(root, file.Path, invocation.ReadLimit);
    if (bytes && normalizeLegacy(*bytes) == old->second) plan.Legacy.insert(file.Path);
  }
  return plan;
}

}  // namespace pelg::setup
