/*
 * Finds, reads and validates the project's configuration file, and finds rule-set files for the
 * command line. findConfig takes --config or an environment variable, or searches upward from the
 * working directory. readConfig parses the file, re-encodes it as JSON, decodes it with a strict
 * field-by-field decoder into Config, and then checks the values. loadConfig also records the
 * sealed flag, which turns off environment overrides in Config's directory methods. findRulesets
 * walks a directory, skipping tool and build directories, and picks files by name suffix or by
 * rules.include globs, which a table-driven matcher handles. rulesetIndex maps each rule set's
 * metadata.id to its file, and languageTable holds the setup texts for each language.
 */
#include "cli/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>

#include "cli/app.h"
#include "cli/document.h"
#include "cli/load_file.h"
#include "cli/paths.h"
#include "clients/agent_tools.h"
#include "model/json.h"
#include "model/number_text.h"
#include "model/value.h"
#include "platform/files.h"
#include "platform/quote.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelg::cli {

namespace {

// An unset variable gives empty text, so callers treat unset and set-to-empty alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The separator goes only between items: {"a","b"} with ", " gives "a, b", and an empty list gives
// "".
std::string joinWith(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out += items[i];
  }
  return out;
}

// ---- The strict decoder of the configuration record ----
//
// Every member must name a field (an exact match first, then one that differs
// only in ASCII letter case); a null member counts as absent. The record's
// shape is fixed and shallow, so the decoder's recursion is bounded by it and
// not by the document.

using Decode = std::function<Status(const Value&, const std::string& where)>;

// One named member of an object: its name and the decoder that writes the member's value into the
// Config slot it is bound to.
struct Field {
  std::string_view name;
  Decode decode;
};

// Kind names with their article, for error messages; Number and Decimal both read "a number".
std::string kindName(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::String: return "a text";
    case Kind::Number:
    case Kind::Decimal: return "a number";
    case Kind::List: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

// Gives messages such as "analyze.maxFiles" (quoted) must be a whole number, not a text.
Error typeError(const std::string& where, std::string_view want, const Value& got) {
  return Error(quote(where) + " must be " + std::string(want) + ", not " + kindName(got));
}

// Folds ASCII only: just A to Z are lowered, so bytes of multibyte UTF-8 must match exactly. Texts
// of different lengths never match.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An exact spelling wins over a case-folded one, so two fields that differ only in case each keep
// their own name. Otherwise the first folded match in list order wins.
const Field* matchField(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  for (const Field& f : fields) {
    if (equalFold(f.name, name)) return &f;
  }
  return nullptr;
}

// Dotted member path for messages: "" with "rules" gives "rules", and "rules" with "dir" gives
// "rules.dir".
std::string memberPath(const std::string& where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

// Members are visited in the object's own order, and once status fails the rest are skipped, so
// only the first error is reported. The name lookup comes before the null test, so an unknown name
// is an error even when its value is null.
Status decodeObject(const Value& v, const std::string& where, const std::vector<Field>& fields) {
  if (!v.isObject()) return typeError(where, "an object", v);
  Status status;
  v.asObject().each([&](const std::string& name, const Value& member) {
    if (!status) return;
    std::string at = memberPath(where, name);
    const Field* f = matchField(fields, name);
    if (f == nullptr) {
      status = Error("unknown member " + quote(at));
      return;
    }
    if (member.isNull()) return;
    status = f->decode(member, at);
  });
  return status;
}

// Each decoder holds a reference to its slot, so the Config must outlive the returned function.
// decodeConfig calls them all while c is still in scope.
Decode text(std::string& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isString()) return typeError(where, "a text", v);
    out = v.asString();
    return {};
  };
}

// Null items become empty strings rather than errors. Items are built in a local vector and moved
// into out only on success, so a failed list leaves out unchanged. Example: ["a", null] gives
// {"a", ""}, while ["a", 3] fails at where[1].
Status decodeTexts(const Value& v, const std::string& where, std::vector<std::string>& out) {
  if (!v.isList()) return typeError(where, "a list of texts", v);
  std::vector<std::string> items;
  const List& list = *v.asList();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& item = list[i];
    if (item.isNull()) {
      items.emplace_back();
      continue;
    }
    if (!item.isString()) return typeError(where + "[" + std::to_string(i) + "]", "a text", item);
    items.push_back(item.asString());
  }
  out = std::move(items);
  return {};
}

Decode texts(std::vector<std::string>& out) {
  return [&out](const Value& v, const std::string& where) { return decodeTexts(v, where, out); };
}

// Parses the number's source text with from_chars and requires all of it to be used. "12" gives
// 12. "1.5" and "1e3" stop early and fail, and a value beyond int64 range fails through the error
// code.
Decode integer(int64_t& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isNumberText()) return typeError(where, "a whole number", v);
    const std::string& t = v.asNumberText();
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) {
      return Error(quote(where) + " must be a whole number, not " + t);
    }
    out = n;
    return {};
  };
}

// Follows the same rule of using the whole text, for a double. On success the optional is set,
// which is how checkConfig tells a given minConfidence from an absent one.
Decode number(std::optional<double>& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isNumberText()) return typeError(where, "a number", v);
    const std::string& t = v.asNumberText();
    double x = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec != std::errc() || end != t.data() + t.size()) return Error(quote(where) + " must be a number, not " + t);
    out = x;
    return {};
  };
}

Decode boolean(bool& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isBool()) return typeError(where, "a boolean", v);
    out = v.asBool();
    return {};
  };
}

// The field list is moved into the closure, so a nested object's fields live exactly as long as
// its decoder.
Decode object(std::vector<Field> fields) {
  return [fields = std::move(fields)](const Value& v, const std::string& where) {
    return decodeObject(v, where, fields);
  };
}

// Each item is decoded into a fresh SchemaSource. A null item appends a default one rather than
// being dropped, so positions in the list are kept. The whole list replaces out only if every item
// decodes.
Decode schemaSources(std::vector<SchemaSource>& out) {
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isList()) return typeError(where, "a list of objects", v);
    std::vector<SchemaSource> items;
    const List& list = *v.asList();
    for (size_t i = 0; i < list.size(); ++i) {
      SchemaSource s;
      if (!list[i].isNull()) {
        Status st = decodeObject(list[i], where + "[" + std::to_string(i) + "]",
                                 {{"path", text(s.Path)},
                                  {"schemas", texts(s.Schemas)},
                                  {"pointer", text(s.Pointer)},
                                  {"entity", text(s.Entity)},
                                  {"idPrefix", text(s.IDPrefix)}});
        if (!st) return st;
      }
      items.push_back(std::move(s));
    }
    out = std::move(items);
    return {};
  };
}

// Feature names are free; each value is a list of globs (null: an empty list).
Decode features(std::map<std::string, std::vector<std::string>>& out) {
  // Entries are merged into out through operator[]. A null value clears that feature to an empty
  // list, which checkConfig then rejects, because every feature must list at least one glob.
  return [&out](const Value& v, const std::string& where) -> Status {
    if (!v.isObject()) return typeError(where, "an object", v);
    Status status;
    v.asObject().each([&](const std::string& name, const Value& member) {
      if (!status) return;
      std::vector<std::string>& slot = out[name];
      if (member.isNull()) {
        slot.clear();
        return;
      }
      status = decodeTexts(member, memberPath(where, name), slot);
    });
    return status;
  };
}

// A null document decodes to an untouched Config and is no error at this stage. The top-level path
// is "", so member paths start with the bare field name, as in analyze.maxHits.
Status decodeConfig(const Value& v, Config& c) {
  if (v.isNull()) return {};
  if (!v.isObject()) return Error("the configuration must be an object, not " + kindName(v));
  return decodeObject(
      v, "",
      {
          {"pelg", integer(c.Pelg)},
          {"project", object({{"name", text(c.Project.Name)}, {"idPrefix", text(c.Project.IDPrefix)}})},
          {"rules", object({{"dir", text(c.Rules.Dir)}, {"include", texts(c.Rules.Include)}})},
          {"output", object({{"dir", text(c.Output.Dir)}, {"manifests", texts(c.Output.Manifests)}})},
          {"languages", texts(c.Languages)},
          {"channels", texts(c.Channels)},
          {"sources", object({{"openapi", schemaSources(c.Sources.OpenAPI)},
                              {"jsonSchema", schemaSources(c.Sources.JSONSchema)}})},
          {"analyze", object({{"include", texts(c.Analyze.Include)},
                              {"exclude", texts(c.Analyze.Exclude)},
                              {"maxFiles", integer(c.Analyze.MaxFiles)},
                              {"maxHits", integer(c.Analyze.MaxHits)},
                              {"minConfidence", number(c.Analyze.MinConfidence)},
                              {"baseline", text(c.Analyze.Baseline)},
                              {"features", features(c.Analyze.Features)}})},
          {"mcp", object({{"readOnly", boolean(c.MCP.ReadOnly)},
                          {"actor", object({{"id", text(c.MCP.Actor.ID)}, {"roles", texts(c.MCP.Actor.Roles)}})}})},
          {"proposals", object({{"dir", text(c.Proposals.Dir)}})},
          {"agents", object({{"tools", texts(c.Agents.Tools)}})},
      });
}

// The checks of a decoded configuration, in order; the first failure is the result.
Status checkConfig(const std::string& path, const Config& c) {
  // Every message here already starts with the file path, so readConfig returns these errors
  // without adding a prefix.
  if (c.Pelg != 1) {
    return Error(path + ": pelg must be 1 (the version of this file's format), not " + std::to_string(c.Pelg));
  }
  // Channels and output.manifests accept the same two names, and both are checked by one loop.
  for (const auto* list : {&c.Channels, &c.Output.Manifests}) {
    for (const std::string& ch : *list) {
      if (ch != "client" && ch != "server") return Error(path + ": unknown channel " + quote(ch) + " (client or server)");
    }
  }
  for (const std::string& lang : c.Languages) {
    if (languageTable().count(lang) == 0) {
      return Error(path + ": unknown language " + quote(lang) + " (" + joinWith(languageNames(), ", ") + ")");
    }
  }
  // An alias is first replaced by the tool it names, so it passes if that target is a known tool.
  // The message still quotes the name as written. The list of tool names is built only when some
  // tools are configured.
  if (!c.Agents.Tools.empty()) {
    const std::vector<std::string> names = agentToolNames();
    for (const std::string& tool : c.Agents.Tools) {
      std::string name = tool;
      if (auto alias = toolAliases().find(name); alias != toolAliases().end()) name = alias->second;
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        return Error(path + ": unknown agent tool " + quote(tool) + " (" + joinWith(names, ", ") + ")");
      }
    }
  }
  // Zero passes this test; only negative values fail.
  if (c.Analyze.MaxFiles < 0 || c.Analyze.MaxHits < 0) {
    return Error(path + ": analyze.maxFiles and analyze.maxHits are positive numbers");
  }
  // Written as a negated range test, so a NaN also fails, because every comparison with NaN is
  // false. An absent value is not checked.
  if (c.Analyze.MinConfidence && !(*c.Analyze.MinConfidence >= 0 && *c.Analyze.MinConfidence <= 1)) {
    return Error(path + ": analyze.minConfidence is between 0 and 1, not " + formatFloat(*c.Analyze.MinConfidence));
  }
  // A feature with an empty list fails, including one set to null in the file.
  for (const auto& [name, globs] : c.Analyze.Features) {
    if (globs.empty()) return Error(path + ": analyze.features." + name + " lists no paths");
  }
  return {};
}

// ---- Globs of rules.include ----

// One element of the standard file-name wildcard language: "*", "?", "[...]"
// with ranges and "^" negation, and "\" escapes. A malformed element matches nothing.
struct ElementPattern {
  // AnyRun is "*", AnyOne is "?", Class is a bracket set whose ranges are inclusive on both ends,
  // and Literal is one code point.
  enum Kind { Literal, AnyRun, AnyOne, Class };
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges = {};
  };
  std::vector<Token> tokens;
  bool valid = true;
};

// Reads the pattern by UTF-8 code point, so "?" and classes see whole characters. It stops at the
// first malformed spot with valid set to false. Example: "[a-c]x" gives a Class token with range
// a..c and then a Literal x.
ElementPattern compileElement(std::string_view p) {
  ElementPattern out;
  size_t i = 0;
  auto next = [&](char32_t& cp) -> bool {
    if (i >= p.size()) return false;
    utf8::Rune r = utf8::decode(p, i);
    cp = r.cp;
    i += r.size;
    return true;
  };
  // A class character: "\" escapes the next one; "-" and "]" must be escaped.
  auto classChar = [&](char32_t& cp) -> bool {
    if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
    if (p[i] == '\\') {
      ++i;
      if (i >= p.size()) return false;
    }
    return next(cp);
  };
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      ++i;
      out.tokens.push_back({ElementPattern::AnyRun});
    } else if (c == '?') {
      ++i;
      out.tokens.push_back({ElementPattern::AnyOne});
    } else if (c == '[') {
      ++i;
      ElementPattern::Token t{ElementPattern::Class};
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        // A "]" right after "[" or "[^" cannot close an empty class. classChar refuses it, so "[]"
        // and "[^]" leave the class unclosed and the element invalid.
        if (p[i] == ']' && !t.ranges.empty()) {
          ++i;
          closed = true;
          break;
        }
        char32_t lo = 0, hi = 0;
        if (!classChar(lo)) break;
        hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!classChar(hi)) break;
        }
        t.ranges.push_back({lo, hi});
      }
      // An unclosed class, or one broken by a bad range, makes the whole element match nothing.
      if (!closed) {
        out.valid = false;
        return out;
      }
      out.tokens.push_back(std::move(t));
    } else {
      // A trailing backslash has nothing to escape and makes the element invalid.
      if (c == '\\') {
        ++i;
        if (i >= p.size()) {
          out.valid = false;
          return out;
        }
      }
      ElementPattern::Token t{ElementPattern::Literal};
      // next consumes a whole code point, so a multibyte letter becomes a single literal.
      next(t.ch);
      out.tokens.push_back(std::move(t));
    }
  }
  return out;
}

// Compares code points, not bytes, so "?" matches exactly one character of any width.
bool matchElement(const ElementPattern& pat, std::string_view name) {
  if (!pat.valid) return false;
  std::u32string s = utf8::codePoints(name);
  const auto& tk = pat.tokens;
  auto one = [&](const ElementPattern::Token& t, char32_t c) {
    switch (t.kind) {
      case ElementPattern::Literal: return t.ch == c;
      case ElementPattern::AnyOne: return true;
      case ElementPattern::Class: {
        bool in = false;
        for (const auto& r : t.ranges) {
          if (r.lo <= c && c <= r.hi) in = true;
        }
        return in != t.negated;
      }
      // "*" is never compared against one character, because the main loop handles it before
      // calling one().
      case ElementPattern::AnyRun: return false;
    }
    return false;
  };
  // Greedy matching with one backtrack point for the last "*": linear in practice.
  size_t pi = 0, si = 0, starP = std::string::npos, starS = 0;
  while (si < s.size()) {
    if (pi < tk.size() && tk[pi].kind == ElementPattern::AnyRun) {
      starP = pi++;
      starS = si;
    } else if (pi < tk.size() && one(tk[pi], s[si])) {
      ++pi;
      ++si;
    } else if (starP != std::string::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < tk.size() && tk[pi].kind == ElementPattern::AnyRun) ++pi;
  return pi == tk.size();
}

// Pattern elements against path elements. Computed as a table over (pattern
// position, path position) instead of by recursion, so that patterns with many
// "**" cost neither stack nor exponential time.
bool matchSegments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
  const size_t P = pattern.size(), N = path.size();
  // "**" elements are left uncompiled because they never reach matchElement.
  std::vector<ElementPattern> compiled(P);
  for (size_t i = 0; i < P; ++i) {
    if (pattern[i] != "**") compiled[i] = compileElement(pattern[i]);
  }
  // row[j]: pattern elements i.. match path elements j..; computed from the last pattern element back.
  std::vector<char> row(N + 1, 0), next(N + 1, 0);
  next[N] = 1;  // no pattern elements left: a match exactly when no path elements are left
  for (size_t i = P; i-- > 0;) {
    if (pattern[i] == "**") {
      // matches when the rest matches at j or at any later position
      char any = 0;
      for (size_t j = N + 1; j-- > 0;) {
        any = any || next[j];
        row[j] = any;
      }
    } else {
      for (size_t j = 0; j <= N; ++j) {
        row[j] = j < N && next[j + 1] && matchElement(compiled[i], path[j]);
      }
    }
    // After the swap, next holds the rows just computed, so when the loop ends next holds the row
    // for pattern element 0.
    std::swap(row, next);
  }
  return next[0] != 0;
}

// Names are matched exactly and case-sensitively against the last element of a directory path.
bool skipDir(const std::string& name) {
  static const std::set<std::string> names = {
      ".hg",   "bin",   "obj",   "out",    "dist",   ".git",    "venv",       ".svn",        ".pelg",       ".venv",
      "build", ".idea", ".next", "target", "vendor", ".gradle", ".vscode", ".terraform", "__pycache__", "node_modules"};
  return names.count(name) != 0;
}

}  // namespace

// ---- Config ----

std::string Config::abs(std::string_view path) const {
  // A relative path is joined under Root, the directory that holds the configuration file.
  if (files::isAbs(path)) return std::string(path);
  return files::join(Root, path);
}

std::string Config::RulesDir() const {
  // The environment variable wins unless the project is sealed, and its value is used as given,
  // not resolved against Root. With neither set, "rules" is taken under Root.
  if (std::string v = Sealed ? "" : env("PELG_RULES_DIR"); !v.empty()) return v;
  return abs(Rules.Dir.empty() ? "rules" : Rules.Dir);
}

std::string Config::OutDir() const {
  if (std::string v = Sealed ? "" : env("PELG_OUT_DIR"); !v.empty()) return v;
  return abs(Output.Dir.empty() ? "build/rules" : Output.Dir);
}

// Unlike the rules and output directories, this one has no environment override.
std::string Config::ProposalsDir() const { return abs(Proposals.Dir.empty() ? ".pelg/proposals" : Proposals.Dir); }

namespace {
// A marker type: errNoConfig carries it as its detail, so isNoConfig recognises the error by its
// type rather than by its text.
struct NoConfig : ErrorDetail {};
}  // namespace

// A single static instance, shared by every caller.
const Error& errNoConfig() {
  static const Error e("no pelg.yaml in this directory or above it (run 'pelg init', or pass --config)",
                       std::make_shared<const NoConfig>());
  return e;
}

bool isNoConfig(const Error& error) { return error.find<NoConfig>() != nullptr; }

std::string workDir(const Cli& cli) { return cli.dir.empty() ? std::string(".") : cli.dir; }

// Order of precedence: --config (resolved through path), then PELG_CONFIG unless sealed (used as
// given), then an upward search. In each directory the kConfigNames are tried in order, and the
// first one that stat finds wins. The search ends at the filesystem root, where a directory's
// parent equals itself.
Result<std::string> findConfig(const Cli& cli) {
  if (!cli.configPath.empty()) return path(cli, cli.configPath);
  if (std::string v = cli.sealed ? "" : env("PELG_CONFIG"); !v.empty()) return v;
  auto start = files::abs(workDir(cli));
  if (!start) return start.error();
  for (std::string dir = *start;;) {
    for (const char* name : kConfigNames) {
      std::string candidate = files::join(dir, name);
      if (files::stat(candidate).ok()) return candidate;
    }
    // A sealed project ends at its directory: a pelg.yaml in the directory
    // above (a shared temporary directory) belongs to no one who sent files.
    std::string parent = files::dir(dir);
    if (cli.sealed || parent == dir) return errNoConfig();
    dir = parent;
  }
}

// Errors from reading, encoding, parsing and decoding get the path as a prefix. Path and Root are
// set only after all checks pass, and Root is the directory that abs() resolves against.
Result<Config> readConfig(const std::string& path) {
  auto doc = readDocument(path);
  if (!doc) return Error::wrap(path + ": ", doc.error());
  // The document is brought into plain JSON first, so YAML and JSON files decode alike.
  auto json = Marshal(doc->value);
  if (!json) return Error(path + ": " + json.error().message());
  auto value = ParseJSON(*json);
  if (!value) return Error(path + ": " + value.error().message());
  Config c;
  if (Status s = decodeConfig(*value, c); !s) return Error(path + ": " + s.error().message());
  if (Status s = checkConfig(path, c); !s) return s.error();
  auto absPath = files::abs(path);
  if (!absPath) return Error::wrap(path + ": ", absPath.error());
  c.Path = *absPath;
  c.Root = files::dir(c.Path);
  return c;
}

// Sealed is set here after reading, so a Config from readConfig alone keeps its default value.
Result<Config> loadConfig(const Cli& cli) {
  auto found = findConfig(cli);
  if (!found) return found.error();
  auto config = readConfig(*found);
  if (config) config->Sealed = cli.sealed;
  return config;
}

// Falls back to the working directory on any load failure, not only when no configuration is
// found.
Result<std::string> projectRoot(const Cli& cli) {
  if (auto c = loadConfig(cli)) return c->Root;
  return files::abs(workDir(cli));
}

// Returns an exit code: 2, after printing usage, when no configuration or file exists; 3 on other
// load errors; 1 when no rule sets are found; and 0 with the list. The no-configuration case is
// recognised by the text of errNoConfig's message.
std::pair<std::vector<std::string>, int> configuredRulesets(const Cli& cli, const std::string& command) {
  auto c = loadConfig(cli);
  if (!c) {
    *cli.err << cli.program << " " << command << ": " << c.error().message() << "\n";
    if (files::isNotExist(c.error()) || c.error().message().find("no pelg.yaml") != std::string::npos) {
      usage(cli, command);
      return {{}, 2};
    }
    return {{}, 3};
  }
  std::string rulesDir = c->RulesDir();
  std::vector<std::string> found = findRulesets(rulesDir, c->Rules.Include, cli.err);
  if (found.empty()) {
    *cli.err << cli.program << " " << command << ": no *.ruleset.* files under " << rulesDir << "\n";
    return {{}, 1};
  }
  return {std::move(found), 0};
}

// The suffix test ignores letter case, so "Main.Ruleset.YML" matches.
bool isRulesetFile(std::string_view name) {
  std::string lower(name);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (std::string_view suffix : {".ruleset.yaml", ".ruleset.yml", ".ruleset.json"}) {
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

bool globMatch(std::string_view pattern, std::string_view path) {
  return matchSegments(splitAt(pattern, '/'), splitAt(path, '/'));
}

// With no patterns the file-name suffix decides. Otherwise the relative path, with backslashes
// turned into slashes, must match one of the patterns, and the suffix is then not checked. A root
// that cannot be stat'ed gives an empty list with no warning.
std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& patterns,
                                      std::ostream* warnings) {
  std::vector<std::string> found;
  auto take = [&](const files::WalkEntry& e) {
    if (patterns.empty()) {
      if (isRulesetFile(e.name)) found.push_back(e.path);
      return;
    }
    std::string rel = e.rel;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    for (const std::string& p : patterns) {
      if (globMatch(p, rel)) {
        found.push_back(e.path);
        return;
      }
    }
  };
  auto info = files::stat(root);
  if (!info) return found;
  if (info->type != files::FileType::Directory) {
    // A root that is a single file is its own only entry.
    take({root, ".", files::base(root), info->type});
    return found;
  }
  // A directory that cannot be read is left out, but said: a check that silently
  // missed rulesets would pass for the wrong reason.
  auto warn = [warnings](const Error& e) {
    if (warnings) *warnings << "warning: " << e.message() << "\n";
  };
  // The filter refuses entries whose names are on skipDir's list. The result is sorted, so order
  // does not depend on the directory listing.
  files::walk(root, [](const files::WalkEntry& e) { return !skipDir(e.name); }, take, warn);
  std::sort(found.begin(), found.end());
  return found;
}

// Each word is resolved through path. A directory expands to its rule-set files by suffix only,
// ignoring rules.include. Any other word passes through unchanged, whether or not it exists.
std::vector<std::string> expand(const Cli& cli, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    std::string p = path(cli, word);
    if (files::isDir(p)) {
      for (std::string& f : findRulesets(p, {}, cli.err)) out.push_back(std::move(f));
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Without a configuration, the project root is searched by suffix. Any other load error is
// returned.
Result<std::map<std::string, std::string>> rulesetIndex(const Cli& cli) {
  std::vector<std::string> found;
  if (auto c = loadConfig(cli)) {
    // A sealed project's configuration may name a rules directory outside it;
    // nothing there is listed or read.
    if (!cli.sealed || readable(cli, c->RulesDir())) found = findRulesets(c->RulesDir(), c->Rules.Include);
  } else if (isNoConfig(c.error())) {
    auto root = projectRoot(cli);
    if (!root) return root.error();
    found = findRulesets(*root, {});
  } else {
    return c.error();
  }
  std::map<std::string, std::string> index;
  for (const std::string& file : found) {
    // In a sealed project, each file is checked as well as the rules directory.
    if (cli.sealed && !readable(cli, file)) continue;
    auto doc = readDocument(file);
    // Files that cannot be read, or that lack a non-empty string metadata.id, are skipped
    // silently.
    if (!doc || !doc->value.isObject()) continue;
    const Value* metadata = doc->value.asObject().Get("metadata");
    if (metadata == nullptr || !metadata->isObject()) continue;
    const Value* id = metadata->asObject().Get("id");
    if (id == nullptr || !id->isString() || id->asString().empty()) continue;
    // When two files share an id, the later one in the found order replaces the earlier one.
    index[id->asString()] = file;
  }
  return index;
}

// ---- The languages table ----

const std::map<std::string, Language>& languageTable() {
  // Keyed by the short names that checkConfig accepts for languages. Each row holds three texts,
  // and the snippet text carries {{out}} and {{id}} placeholders for the output directory and the
  // rule-set id. The map is built once, on the first call.
  static const std::map<std::string, Language> table = {
      {"ts",
       {"TypeScript and JavaScript (Node.js, browsers, React Native)", "npm install @pellagon/core",
        "```ts\n"
        "import { readFileSync } from \"node:fs\";\n"
        "import { RuleSet } from \"@pellagon/core\";\n"
        "\n"
        "// Read once at start-up. A bundle that cannot be read is a load error:\n"
        "// the program must not serve without rules.\n"
        "const rules = RuleSet.fromBundle(JSON.parse(readFileSync(\"{{out}}/{{id}}.bundle.json\", \"utf8\")));\n"
        "\n"
        "export function createOrder() {\n"
        "  const result = rules.evaluate(\n"
        "    { entity: \"Order\", operation: \"create\", data: { quantity: 3 } },\n"
        "    { channel: \"server\" },\n"
        "  );\n"
        "  if (result.decision === \"deny\") {\n"
        "    return result.findings; // tell the caller what to fix\n"
        "  }\n"
        "  return [];\n"
        "}\n"
        "```\n"
        "\n"
        "In a browser, load the client manifest (`{{id}}.client.manifest.json`), never the bundle.\n"}},
      {"python",
       {"Python 3.11+", "pip install pellagon",
        "```python\n"
        "import json\n"
        "\n"
        "from pellagon import RuleSet\n"
        "\n"
        "# Read once at start-up. A bundle that cannot be read is a load error:\n"
        "# the program must not serve without rules.\n"
        "with open(\"{{out}}/{{id}}.bundle.json\", encoding=\"utf-8\") as f:\n"
        "    rules = RuleSet.from_bundle(json.load(f))\n"
        "\n"
        "\n"
        "def create_order():\n"
        "    result = rules.evaluate(\n"
        "        {\"entity\": \"Order\", \"operation\": \"create\", \"data\": {\"quantity\": 3}},\n"
        "        channel=\"server\",\n"
        "    )\n"
        "    if result.decision == \"deny\":\n"
        "        return result.findings  # tell the caller what to fix\n"
        "    return []\n"
        "```\n"}},
      {"java",
       {"Java 17+ (Kotlin, Scala, Spring Boot)", "Maven: io.pellagon:pellagon-core:1.0.0",
        "```java\n"
        "import io.pellagon.Request;\n"
        "import io.pellagon.Result;\n"
        "import io.pellagon.RuleSet;\n"
        "import java.nio.file.Files;\n"
        "import java.nio.file.Path;\n"
        "import java.util.Map;\n"
        "\n"
        "// Read once at start-up; a bundle that cannot be read is a load error.\n"
        "RuleSet rules = RuleSet.fromBundle(Files.readString(Path.of(\"{{out}}/{{id}}.bundle.json\")));\n"
        "\n"
        "Result result = rules.evaluate(\n"
        "    Request.builder()\n"
        "        .entity(\"Order\")\n"
        "        .operation(\"create\")\n"
        "        .data(Map.of(\"quantity\", 3))\n"
        "        .build(),\n"
        "    \"server\");\n"
        "if (result.decision().equals(\"deny\")) {\n"
        "  return result.findings(); // tell the caller what to fix\n"
        "}\n"
        "```\n"}},
      {"go",
       {"Go 1.26+", "go get pellagon.io/pellagon-go",
        "```go\n"
        "import (\n"
        "\t\"encoding/json\"\n"
        "\t\"os\"\n"
        "\n"
        "\tpellagon \"pellagon.io/pellagon-go\"\n"
        ")\n"
        "\n"
        "raw, err := os.ReadFile(\"{{out}}/{{id}}.bundle.json\")\n"
        "if err != nil {\n"
        "\treturn err\n"
        "}\n"
        "var bundle map[string]any\n"
        "if err := json.Unmarshal(raw, &bundle); err != nil {\n"
        "\treturn err\n"
        "}\n"
        "rules, err := pellagon.FromBundle(bundle)\n"
        "if err != nil {\n"
        "\treturn err // a load error means: do not start\n"
        "}\n"
        "\n"
        "result, err := rules.Evaluate(map[string]any{\n"
        "\t\"entity\":    \"Order\",\n"
        "\t\"operation\": \"create\",\n"
        "\t\"data\":      map[string]any{\"quantity\": 3},\n"
        "}, \"server\")\n"
        "if err == nil && result.Decision == \"deny\" {\n"
        "\treturn result.Findings // tell the caller what to fix\n"
        "}\n"
        "```\n"}},
      {"other",
       {"Any other language (C#, Rust, PHP, Ruby, Swift, C++ ...)", "pelg, or pelg.wasm for a sandbox",
        "Start `pelg engine` once as a child process and write one JSON line per request to its\n"
        "standard input; it answers each with one JSON line. To evaluate a single request:\n"
        "\n"
        "```sh\n"
        "echo '{\"entity\":\"Order\",\"operation\":\"create\",\"data\":{\"quantity\":3}}' \\\n"
        "  | pelg evaluate --bundle {{out}}/{{id}}.bundle.json -\n"
        "```\n"
        "\n"
        "The engine protocol is described in the README of pelg.\n"}},
  };
  return table;
}

// Computed once, on the first call, from the table's keys, which come out sorted. Used to list the
// valid choices in the unknown-language message.
const std::vector<std::string>& languageNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> keys;
    for (const auto& [key, row] : languageTable()) keys.push_back(key);
    return keys;  // a std::map keeps its keys sorted
  }();
  return names;
}

}  // namespace pelg::cli
