#pragma once
// Merging one server entry into the text of an AI coding tool's configuration
// file, keeping everything else in it. Neither format is ever written again as
// a whole: the JSON entry is spliced into the text where the reader found its
// place, TOML files are edited line by line, so every byte the merge does not
// replace (layout, comments, number text, escapes) stays as the user wrote it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_table.h"
#include "clients/server.h"
#include "platform/result.h"
#include "values/value.h"

namespace pelg::clients {

/// The outcome of a merge.
struct Merged {
  std::string After;    // the text to write (the input unchanged when nothing is to change)
  bool Exists = false;  // an entry of the server's name was there already
  bool Same = false;    // and it equals the new entry
};

/// Sets the client's entry for the server in the JSON text (empty or blank: a new
/// file). A present entry that differs is replaced only with force; a new entry
/// or servers member goes last, over lines at its neighbour's indent (the file's
/// own indent step) or on one line as its neighbour is. Errors: text
/// that is no JSON (comments included), a top level that is not an object, a
/// servers member that is not an object, a value the writer cannot write.
Result<Merged> mergeJSON(std::string_view before, bool force, const Client& client, const Server& server);

/// Sets the server's table under the key in the TOML text. A present table that
/// differs, with its sub-tables, is replaced only with force. Refused: an entry
/// (or the key's table) written inline or with dotted keys, an array of tables
/// on the way to the entry, server texts that are not UTF-8, a name that
/// validServerName refuses.
Result<Merged> mergeTOML(std::string_view before, std::string_view key, bool force, const Server& server);

/// Why the client's own reader does not read the JSON text, or none when it reads it (a blank
/// text is a file to come, and read too). Where a reader that takes byte-order marks, comments
/// and trailing commas would read it, what stands in the way and where: "a trailing comma at
/// line 3, column 41", "a comment at line 1, column 2", "a byte-order mark at its start";
/// otherwise "not JSON (<the parse error>)".
std::optional<std::string> unreadJSON(std::string_view text, const Client& client);

/// The client's JSON text as its reader reads it (past a byte-order mark, comments and trailing
/// commas where it takes them); none when it is no JSON the client reads.
std::optional<Value> jsonDocument(std::string_view text, const Client& client);

/// The names of the servers in the client's JSON text as its reader reads it, in the file's
/// order; none when the text holds no servers object.
std::vector<std::string> jsonServerNames(std::string_view text, const Client& client);

/// The entry of the name in the client's JSON text as the client's reader reads it (past a
/// byte-order mark, and past comments and trailing commas where the client takes them);
/// none when the text holds no such entry or is no JSON the client reads.
std::optional<Value> jsonEntry(std::string_view text, const Client& client, std::string_view name);

/// The text the key holds in the TOML table of the path (its names unquoted), set on one line
/// of the table's own; none when the table or the key is not there, or the key holds no text.
std::optional<std::string> tomlText(std::string_view text, const std::vector<std::string>& table, std::string_view key);

/// The names of the tables directly under the key's table in the TOML text (the key split at
/// its dots), in the order they first appear, however they are written: under headers of their
/// own, as dotted keys or as inline tables.
std::vector<std::string> tomlTables(std::string_view text, std::string_view key);

/// The server's table as mergeTOML writes it: header, command and args, or header and url.
std::string tomlBlock(std::string_view key, const Server& server);
/// A TOML basic string: quotes, backslashes and every control character escaped.
std::string tomlString(std::string_view text);
/// The text bare when it is letters, digits, "_" and "-" only, else its tomlString.
std::string tomlKey(std::string_view text);

}  // namespace pelg::clients
