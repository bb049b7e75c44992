/*
 * Builds, per client name, the JSON entry that registers a server, the skeleton of a new
 * configuration file, the text to paste by hand and the client's own command line that adds the
 * server. entry hands URL servers to remoteEntry, which adds an Authorization header only for
 * clients listed in readsTokenFromEnvironment. sameEntry strips the defaults a client assumes from
 * both sides before comparing. entryVariables scans an entry's texts for environment references in
 * the client's syntax. No state is shared between calls.
 */
#include "clients/server.h"

#include <algorithm>

#include "clients/config_merge.h"
#include "values/json.h"
#include "values/string_list.h"
#include "values/value_ops.h"

namespace pelg::clients {

namespace {

// Where OpenCode publishes the schema of its configuration file.
constexpr const char* kOpenCodeSchema = "https://opencode.ai/config.json";

// Linear scan with exact comparison; an empty list gives false.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// The entry without the members that say what the client's reader assumes anyway.
Value withoutDefaults(const Value& entry, const Client& client) {
  // A non-object entry comes back unchanged, so equalHost compares it as it is.
  if (!entry.isObject()) return entry;
  ObjectPtr bare = entry.asObject().shallowCopy();
  const Value* command = bare->Get("command");
  const Value* type = bare->Get("type");
  // "type" is dropped only when it is exactly "stdio" and a text "command" sits beside it; a
  // command given as a list keeps its type.
  if (command != nullptr && command->isString() && type != nullptr && type->isString() && type->asString() == "stdio") {
    bare->Delete("type");
  }
  for (const char* member : {"env", "headers"}) {
    const Value* value = bare->Get(member);
    // Only an empty object is dropped; an "env" with any member, or of another kind, stays in the
    // comparison.
    if (value != nullptr && value->isObject() && value->asObject().Len() == 0) bare->Delete(member);
  }
  // OpenCode starts an entry that does not say otherwise; its own command writes none.
  const Value* enabled = bare->Get("enabled");
  // Only true is dropped, so "enabled": false still makes the entries differ.
  if (client.Name == "opencode" && enabled != nullptr && enabled->isBool() && enabled->asBool()) {
    bare->Delete("enabled");
  }
  return Value(bare);
}

}  // namespace

bool sameEntry(const Value& present, const Value& wanted, const Client& client) {
  // Both sides are stripped alike, so an entry written with "type": "stdio" matches one built
  // without it, and the other way round.
  return equalHost(withoutDefaults(present, client), withoutDefaults(wanted, client));
}

namespace {

// Where the path of an http or https URL ends (at its query, its fragment or the end), and
// whether it has one: npos without.
size_t pathEnd(std::string_view url) {
  size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string_view::npos;
  size_t path = url.find_first_of("/?#", authority + 3);
  if (path == std::string_view::npos || url[path] != '/') return std::string_view::npos;
  size_t end = url.find_first_of("?#", path);
  return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

bool sseEndpoint(std::string_view url) {
  size_t end = pathEnd(url);
  // Only the path counts, so "/sse" in a query, "/ssex" or a trailing "/sse/" do not match.
  return end != std::string_view::npos && url.substr(0, end).ends_with("/sse");
}

std::string streamableURL(std::string_view sseURL) {
  if (!sseEndpoint(sseURL)) return std::string(sseURL);
  size_t end = pathEnd(sseURL);
  return std::string(sseURL.substr(0, end - 3)) + "mcp" + std::string(sseURL.substr(end));
}

bool takesSSE(const Client& client) {
  // Any name not listed, including unknown ones, counts as taking SSE.
  return !isOneOf(client.Name, {"codex", "muse", "amazonq", "factory"});
}

bool validServerName(std::string_view name) {
  // Only ASCII letters, digits, '_' and '-' pass, so any byte of 0x80 or above fails.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Value entry(const Server& server, const Client& client) {
  // A URL wins: a Server with both URL and Command gets only the remote entry.
  if (server.remote()) return remoteEntry(server, client);
  ObjectPtr e = Object::make();
  const std::string& name = client.Name;
  // These two take program and arguments as one list under "command", so no "args" member is
  // written.
  if (isOneOf(name, {"opencode", "kilo"})) {
    std::vector<std::string> command{server.Command};
    command.insert(command.end(), server.Args.begin(), server.Args.end());
    e->Set("type", Value::string("local"));
    e->Set("command", stringList(command));
    e->Set("enabled", Value::boolean(true));
    return Value(e);
  }
  // Other clients get "command" as a text and always an "args" list, empty without arguments;
  // "muse" says "transport" where "vscode" and "factory" say "type".
  if (isOneOf(name, {"vscode", "factory"})) e->Set("type", Value::string("stdio"));
  if (name == "muse") e->Set("transport", Value::string("stdio"));
  e->Set("command", Value::string(server.Command));
  e->Set("args", stringList(server.Args));
  return Value(e);
}

bool readsTokenFromEnvironment(const Client& client) {
  return isOneOf(client.Name, {"claude", "codex", "cursor", "vscode", "gemini", "opencode"});
}

// The Authorization header's value as the client's reader fills it from the variable:
// Claude Code and Gemini CLI expand ${NAME}, Cursor and VS Code ${env:NAME}, OpenCode {env:NAME}.
std::string bearerFromEnvironment(const std::string& client, const std::string& variable) {
  // With variable TOKEN: "Bearer ${env:TOKEN}" for cursor and vscode, "Bearer {env:TOKEN}" for
  // opencode, "Bearer ${TOKEN}" for every other name.
  if (isOneOf(client, {"cursor", "vscode"})) return "Bearer ${env:" + variable + "}";
  if (client == "opencode") return "Bearer {env:" + variable + "}";
  return "Bearer ${" + variable + "}";
}

namespace {

bool variableStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool variablePart(char c) { return variableStart(c) || (c >= '0' && c <= '9'); }

// The references of one text in the syntax whose opening is open ("${", "${env:" or "{env:"),
// added to names unless there already. A reference is the opening, a name and "}"; anything
// else after the name (Claude Code's ":-" and a default) does not need the variable.
void referencesIn(std::string_view text, std::string_view open, std::vector<std::string>& names) {
  // The next search starts one past the opening, not past the reference, so every occurrence of
  // the opening is tried.
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const size_t start = at + open.size();
    size_t end = start;
    // A name must start with a letter or '_': "${1X}" is skipped.
    if (end >= text.size() || !variableStart(text[end])) continue;
    while (end < text.size() && variablePart(text[end])) ++end;
    // A name followed by anything but "}" adds nothing: "${HOME:-/tmp}" is skipped, "${HOME}" adds
    // HOME; so is text that ends before the "}".
    if (end >= text.size() || text[end] != '}') continue;
    std::string name(text.substr(start, end - start));
    // The linear check keeps each name once, in order of first appearance.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
}

void variablesIn(const Value& value, std::string_view open, std::vector<std::string>& names) {
  // Numbers, booleans and null hold no references.
  if (value.isString()) return referencesIn(value.asString(), open, names);
  if (value.isList()) {
    for (const Value& item : *value.asList()) variablesIn(item, open, names);
  } else if (value.isObject()) {
    const Object& object = value.asObject();
    // Keys are walked in the order Keys() gives, which sets the order of the names found.
    for (const std::string& key : object.Keys()) variablesIn(*object.Get(key), open, names);
  }
}

}  // namespace

std::vector<std::string> entryVariables(const Value& entry, const Client& client) {
  std::vector<std::string> names;
  // For claude and gemini, "${env:X}" adds nothing: ':' follows the name "env".
  if (isOneOf(client.Name, {"claude", "gemini"})) {
    variablesIn(entry, "${", names);
  } else if (isOneOf(client.Name, {"cursor", "vscode"})) {
    variablesIn(entry, "${env:", names);
  } else if (client.Name == "opencode") {
    variablesIn(entry, "{env:", names);
  }
  return names;
}

Value remoteEntry(const Server& server, const Client& client) {
  ObjectPtr e = Object::make();
  const std::string& name = client.Name;
  Value url = Value::string(server.URL);
  // Only these five have an SSE form here; gemini is handled next, and any other client falls
  // through to its HTTP form with the same URL.
  if (sseEndpoint(server.URL) && isOneOf(name, {"claude", "vscode", "cline", "augment", "copilot-cli"})) {
    e->Set("type", Value::string("sse"));
    e->Set("url", url);
    // copilot-cli gets "tools": ["*"] in both its SSE and HTTP forms.
    if (name == "copilot-cli") e->Set("tools", Value::list({Value::string("*")}));
  } else if (sseEndpoint(server.URL) && name == "gemini") {
    // As its own command writes it: "url" alone would be taken for Streamable HTTP.
    e->Set("url", url);
    e->Set("type", Value::string("sse"));
  } else if (isOneOf(name, {"claude", "vscode", "amazonq", "augment", "factory"})) {
    e->Set("type", Value::string("http"));
    e->Set("url", url);
  } else if (name == "copilot-cli") {
    e->Set("type", Value::string("http"));
    e->Set("url", url);
    e->Set("tools", Value::list({Value::string("*")}));
  } else if (name == "cline") {
    e->Set("type", Value::string("streamableHttp"));
    e->Set("url", url);
  } else if (isOneOf(name, {"devin", "windsurf"})) {
    e->Set("serverUrl", url);
  } else if (name == "gemini") {
    e->Set("httpUrl", url);
  } else if (isOneOf(name, {"opencode", "kilo"})) {
    e->Set("type", Value::string("remote"));
    e->Set("url", url);
    e->Set("enabled", Value::boolean(true));
  } else {
    e->Set("url", url);
  }
  // For clients outside readsTokenFromEnvironment, TokenEnv leaves no trace in the entry.
  if (!server.TokenEnv.empty() && readsTokenFromEnvironment(client)) {
    ObjectPtr headers = Object::make();
    headers->Set("Authorization", Value::string(bearerFromEnvironment(name, server.TokenEnv)));
    e->Set("headers", Value(headers));
  }
  return Value(e);
}

Value newFile(const Client& client) {
  ObjectPtr file = Object::make();
  // Set with numberText, so the number is written as the text "1" spells it.
  if (client.Name == "muse") file->Set("schema_version", Value::numberText("1"));
  if (client.Name == "opencode") file->Set("$schema", Value::string(kOpenCodeSchema));
  return Value(file);
}

Result<std::string> snippet(const Server& server, const Client& client) {
  // TOML clients get tomlBlock with client.Key as the table prefix, not a JSON skeleton.
  if (client.Format == "toml") return tomlBlock(client.Key, server);
  Value file = newFile(client);
  ObjectPtr servers = Object::make();
  servers->Set(server.Name, entry(server, client));
  // newFile always returns an object, so the servers object can be set under client.Key.
  file.asObjectPtr()->Set(client.Key, Value(servers));
  auto text = MarshalIndent(file, "  ");
  // A marshalling failure is passed up unchanged.
  if (!text) return text.error();
  return *text + "\n";
}

std::optional<std::vector<std::string>> cliArgs(std::string_view scope, const Client& client, const Server& server) {
  const std::string& name = client.Name;
  const std::string scopeText(scope);
  std::vector<std::string> line;
  auto then = [&line](const std::vector<std::string>& words) { line.insert(line.end(), words.begin(), words.end()); };
  // A command server has an empty URL, so it gets "http" here, which only the remote lines use.
  const std::string transport = sseEndpoint(server.URL) ? "sse" : "http";
  if (name == "claude") {
    if (server.remote()) {
      // The scope text is passed on as given, unchecked.
      line = {"claude", "mcp", "add", "--transport", transport, "-s", scopeText, server.Name, server.URL};
      // Last: the option takes every word after it.
      if (!server.TokenEnv.empty()) then({"--header", "Authorization: " + bearerFromEnvironment(name, server.TokenEnv)});
      return line;
    }
    // The "--" keeps the server's arguments from being read as claude's own options.
    line = {"claude", "mcp", "add", "-s", scopeText, server.Name, "--", server.Command};
    then(server.Args);
    return line;
  }
  if (name == "gemini") {
    if (server.remote()) {
      line = {"gemini", "mcp", "add", "--transport", transport, "-s", scopeText, server.Name, server.URL};
      if (!server.TokenEnv.empty()) then({"--header", "Authorization: " + bearerFromEnvironment(name, server.TokenEnv)});
      return line;
    }
    // Unlike claude, gemini's line puts "--" after the command, before its arguments.
    line = {"gemini", "mcp", "add", "-s", scopeText, server.Name, server.Command, "--"};
    then(server.Args);
    return line;
  }
  if (name == "copilot-cli") {
    // copilot-cli's line carries no scope and no token option, whatever TokenEnv holds.
    if (server.remote()) return std::vector<std::string>{"copilot", "mcp", "add", "--transport", transport, server.Name, server.URL};
    line = {"copilot", "mcp", "add", server.Name, "--", server.Command};
    then(server.Args);
    return line;
  }
  if (name == "codex") {
    // Its command writes the user's file whatever the scope; a project's file is merged only.
    if (scope == "project") return std::nullopt;
    if (server.remote()) {
      line = {"codex", "mcp", "add", server.Name, "--url", server.URL};
      // Codex takes the variable's name itself, not a header text.
      if (!server.TokenEnv.empty()) then({"--bearer-token-env-var", server.TokenEnv});
      return line;
    }
    line = {"codex", "mcp", "add", server.Name, "--", server.Command};
    then(server.Args);
    return line;
  }
  // Every other client name has no command line.
  return std::nullopt;
}

}  // namespace pelg::clients
