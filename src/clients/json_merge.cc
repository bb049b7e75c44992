// The JSON side of configuration merging: the file is read into the ordered
// value model, the servers member set, and the whole written again.

#include "clients/config_merge.h"
#include "model/json.h"
#include "model/value_ops.h"

namespace pelg::clients {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<Merged> mergeJSON(std::string_view before, bool force, const Client& client, const Server& server) {
  Value document = newFile(client);
  if (!blank(before)) {
    auto parsed = ParseJSON(before);
    if (!parsed) {
      return Error("not plain JSON (" + parsed.error().message() +
                   "); comments are not supported: add the entry by hand (pelg mcp install --print)");
    }
    if (!parsed->isObject()) return Error("the file is not a JSON object");
    document = Value(orEmpty(parsed->asObjectPtr()));
  }
  ObjectPtr file = document.asObjectPtr();

  ObjectPtr servers;
  if (const Value* present = file->Get(client.Key)) {
    if (!present->isObject()) return Error(client.Key + " is not an object");
    servers = orEmpty(present->asObjectPtr());
  } else {
    servers = Object::make();
  }

  Value wanted = entry(server, client);
  Merged merged;
  if (const Value* current = servers->Get(server.Name)) {
    merged.Exists = true;
    if (equalHost(*current, wanted)) {
      merged.Same = true;
      merged.After = std::string(before);
      return merged;
    }
    if (!force) {
      merged.After = std::string(before);
      return merged;
    }
  }
  // Set keeps a present member at its place; a new one goes last.
  servers->Set(server.Name, wanted);
  file->Set(client.Key, Value(servers));
  auto text = MarshalIndent(document, "  ");
  if (!text) return text.error();
  merged.After = *text + "\n";
  return merged;
}

}  // namespace pelg::clients
