// An AI coding tool's configuration file, as hostile as it comes, merged with
// the server's entry. The first byte picks the format, force, the server and
// the client; the rest is the existing file. Whatever merges must still read
// where the input read, hold the entry (unless a different one was kept), keep
// everything else as it was, and be found as the same entry by the next run.
// A TOML reader of its own judges the TOML side.

#include <cstddef>
#include <cstdint>
#include <string>

#include <optional>

// The reader's own checks throw instead of aborting: a few of them fire on
// malformed input that it should merely refuse, and such input is no TOML.
namespace {
struct ReaderCheckFailed {};
}  // namespace
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 1
#define TOML_ASSERT(expr) \
  do {                    \
    if (!(expr)) throw ReaderCheckFailed{}; \
  } while (false)
#include <toml++/toml.h>

#include "clients/config_merge.h"
#include "values/json.h"
#include "values/value_ops.h"
#include "support.h"

using namespace pelg;
using namespace pelg::clients;

namespace {

const Server kServers[] = {
    {"pellagon", "npx", {"-y", "@pellagon/cli@1.0.0", "mcp"}, "", ""},
    {"rules_2", "/opt/pelg \"x\"\n\t\x01", {}, "", ""},
    {"pellagon", "", {}, "https://rules.example.com/mcp", ""},
    {"a-b", "C:\\tools\\pelg.exe", {"mcp", "]", "#", "'"}, "", ""},
    // The URL server's entry with the header whose token the tool takes from its environment.
    {"pellagon", "", {}, "https://rules.example.com/mcp", "PELG_MCP_TOKEN"},
};

// The JSON clients, whose keys and entry shapes differ.
const char* const kJSONClients[] = {"claude", "vscode", "opencode", "muse", "amp", "cline", "zed", "gemini"};

// The text as a tool that reads comments (and, with commas, trailing commas) sees it:
// comments and such commas taken out. A reader of its own, written apart from the merge's.
std::string withoutComments(std::string_view text, bool commas) {
  std::string out;
  enum { Code, Text, Escape, Line, Block } state = Code;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case Code:
        if (c == '/' && next == '/') {
          state = Line;
          ++i;
        } else if (c == '/' && next == '*') {
          state = Block;
          ++i;
        } else {
          if (c == '"') state = Text;
          out += c;
        }
        break;
      case Text:
        out += c;
        if (c == '\\') state = Escape;
        if (c == '"') state = Code;
        break;
      case Escape:
        out += c;
        state = Text;
        break;
      case Line:
        if (c == '\n') {
          out += c;
          state = Code;
        }
        break;
      case Block:
        if (c == '*' && next == '/') {
          out += ' ';
          state = Code;
          ++i;
        }
        break;
    }
  }
  if (state == Block) return "\x01";  // an unclosed comment reads as nothing
  if (!commas) return out;
  std::string kept;
  bool inText = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inText) {
      if (c == '\\') {
        kept += c;
        if (++i < out.size()) kept += out[i];
        continue;
      }
      if (c == '"') inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == ',') {
      size_t j = out.find_first_not_of(" \t\r\n", i + 1);
      if (j != std::string::npos && (out[j] == '}' || out[j] == ']')) continue;
    }
    kept += c;
  }
  return kept;
}

void checkJSON(std::string_view before, bool force, const Client& client, const Server& server) {
  auto merged = mergeJSON(before, force, client, server);
  if (!merged) return;
  if (merged->After == before) {
    if (!merged->Exists) fuzz::fatal("a missing JSON entry was not added");
    return;
  }
  // A byte-order mark at the start is kept, and the tools read past it.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (before.starts_with(kMark) != std::string_view(merged->After).starts_with(kMark)) {
    fuzz::fatal("the JSON merge did not keep the file's byte-order mark as it was\n--- after:\n" + merged->After);
  }
  auto pastMark = [&](std::string_view text) { return text.starts_with(kMark) ? text.substr(kMark.size()) : text; };
  // What the tool reads of the file, before and after.
  const bool comments = readsComments(client);
  const std::string readBefore =
      comments ? withoutComments(pastMark(before), readsTrailingCommas(client)) : std::string(pastMark(before));
  const std::string readAfter = comments ? withoutComments(pastMark(merged->After), readsTrailingCommas(client))
                                         : std::string(pastMark(merged->After));
  auto after = ParseJSON(readAfter);
  if (!after || !after->isObject()) fuzz::fatal("the merged JSON does not read back as an object\n--- after:\n" + merged->After);
  const Object& file = after->asObject();
  const Value* servers = file.Get(client.Key);
  const Value* got = servers && servers->isObject() ? servers->asObject().Get(server.Name) : nullptr;
  if (got == nullptr || !equalHost(*got, entry(server, client))) fuzz::fatal("the merged JSON does not hold the entry");

  // Every other member keeps its place: the written names are the old ones, the key added at the end.
  if (auto old = ParseJSON(readBefore); old && old->isObject()) {
    std::vector<std::string> names = old->asObject().names();
    if (!old->asObject().has(client.Key)) names.push_back(client.Key);
    if (file.names() != names) fuzz::fatal("the merged JSON moved, lost or added members");
    // and every other member, at the top and among the servers, its value as read
    // (compared as written, number text exactly; numbers beyond a double compare by no value).
    auto same = [](const Value& a, const Value* b) { return b != nullptr && writeJSON(a) == writeJSON(*b); };
    old->asObject().each([&](std::string_view name, const Value& value) {
      if (name != client.Key && !same(value, file.Get(name))) fuzz::fatal("the merged JSON changed a member");
    });
    const Value* oldServers = old->asObject().Get(client.Key);
    if (oldServers != nullptr && oldServers->isObject()) {
      oldServers->asObject().each([&](std::string_view name, const Value& value) {
        if (name != server.Name && !same(value, servers->asObject().Get(name))) {
          fuzz::fatal("the merged JSON changed another server");
        }
      });
    }
  }
  auto again = mergeJSON(merged->After, false, client, server);
  if (!again || !again->Same || again->After != merged->After) fuzz::fatal("a second JSON merge does not find the entry");

  // A new entry only adds text: what it takes out of the file is at most the blanks of an
  // empty object. Text may be added at two places (a comma after the last member, the
  // entry after the comment that ends its line): what stands between them stays whole.
  if (!merged->Exists && !before.empty()) {
    const std::string& out = merged->After;
    size_t prefix = 0;
    while (prefix < before.size() && prefix < out.size() && before[prefix] == out[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < out.size() - prefix &&
           before[before.size() - 1 - suffix] == out[out.size() - 1 - suffix]) {
      ++suffix;
    }
    std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
    std::string_view added = std::string_view(out).substr(prefix, out.size() - prefix - suffix);
    if (removed.find_first_not_of(" \t\r\n") != std::string_view::npos && added.find(removed) == std::string_view::npos) {
      fuzz::fatal("the JSON merge changed the file's own text\n--- after:\n" + out);
    }
  }
}

// The document without the entry (and without an emptied servers table), for comparing the rest.
toml::table withoutEntry(toml::table document, const std::string& name) {
  if (toml::table* servers = document["mcp_servers"].as_table()) {
    servers->erase(name);
    if (servers->empty()) document.erase("mcp_servers");
  }
  return document;
}

// How many values the server's table holds: command and args, or the URL and the
// variable of its token where it has one.
size_t entryValues(const Server& server) {
  if (!server.remote()) return 2;
  return server.TokenEnv.empty() ? 1 : 2;
}

bool holdsEntry(const toml::table& document, const Server& server, bool exactly) {
  const toml::table* table = document["mcp_servers"][server.Name].as_table();
  if (table == nullptr) return false;
  if (server.remote()) {
    if ((*table)["url"].value<std::string>() != server.URL) return false;
    if (!server.TokenEnv.empty() && (*table)["bearer_token_env_var"].value<std::string>() != server.TokenEnv) {
      return false;
    }
    return !exactly || table->size() == entryValues(server);
  }
  auto command = (*table)["command"].value<std::string>();
  const toml::array* args = (*table)["args"].as_array();
  if (command != server.Command || args == nullptr || args->size() != server.Args.size()) return false;
  for (size_t i = 0; i < server.Args.size(); ++i) {
    if ((*args)[i].value<std::string>() != server.Args[i]) return false;
  }
  return !exactly || table->size() == entryValues(server);
}

// TOML allows no control character but tab, line feed and carriage return.
// The reader judges ASCII text only: its tables of other characters reach a
// point it marks unreachable (text beyond ASCII is only ever inside strings
// and comments, which the merge treats as any other bytes).
bool mayBeTOML(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b >= 0x7F) return false;
  }
  return true;
}

// The document, or none when the text is no TOML.
std::optional<toml::table> readTOML(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  } catch (const ReaderCheckFailed&) {
    return std::nullopt;
  }
}

void checkTOML(std::string_view before, bool force, const Server& server) {
  auto merged = mergeTOML(before, "mcp_servers", force, server);
  if (!merged) return;
  if (merged->Same && merged->After != before) fuzz::fatal("an unchanged TOML entry changed the file");
  if (!mayBeTOML(before)) return;
  auto old = readTOML(before);
  if (!old) return;  // what did not read as TOML need not read afterwards

  // An entry found the same, however it is spelled, reads as the entry, with no other value
  // (its sub-tables written elsewhere in the file aside).
  if (merged->Same && !holdsEntry(*old, server, false)) fuzz::fatal("a TOML entry found the same differs");
  if (merged->Same) {
    size_t values = 0;
    if (const toml::table* table = (*old)["mcp_servers"][server.Name].as_table()) {
      for (const auto& member : *table) values += member.second.is_table() ? 0 : 1;
    }
    if (values != entryValues(server)) fuzz::fatal("a TOML entry found the same has other values");
  }

  auto after = readTOML(merged->After);
  if (!after) fuzz::fatal("the merged TOML does not read\n--- after:\n" + merged->After);
  const bool replaced = !merged->Exists || force || merged->Same;
  if (replaced && !holdsEntry(*after, server, merged->Exists && force && !merged->Same)) {
    fuzz::fatal("the merged TOML does not hold the entry\n--- after:\n" + merged->After);
  }
  if (merged->Exists && !replaced && merged->After != before) fuzz::fatal("a kept TOML entry changed the file");
  if (withoutEntry(*old, server.Name) != withoutEntry(*after, server.Name)) {
    fuzz::fatal("the TOML merge changed more than the entry\n--- after:\n" + merged->After);
  }
  if (replaced) {
    auto again = mergeTOML(merged->After, "mcp_servers", false, server);
    if (!again || !again->Exists || !again->Same) fuzz::fatal("a second TOML merge does not find the entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::MemoryBound bound(size);
  const uint8_t choice = data[0];
  std::string_view before = fuzz::text(data + 1, size - 1);
  const bool toml = choice & 1;
  const bool force = choice & 2;
  size_t pick = (choice >> 2) & 3;
  if (pick == 2 && (choice & 0x80) != 0) pick = 4;  // the URL server, with its token's variable
  const Server& server = kServers[pick];
  if (toml) {
    checkTOML(before, force, server);
  } else {
    const Client* client = findClient(kJSONClients[(choice >> 4) & 7]);
    checkJSON(before, force, *client, server);
  }
  return 0;
}
