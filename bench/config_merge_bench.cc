// Merging the server's entry into AI coding tools' configuration files of
// growing size: a TOML file (appending a new table, replacing one in the
// middle with force) and a JSON file (adding an entry among many).

#include <benchmark/benchmark.h>

#include <string>

#include "clients/config_merge.h"

namespace {

using pelg::clients::Server;

const Server kServer{"pellagon", "npx", {"-y", "@pellagon/cli@1.0.0", "mcp"}, "", ""};

// n server tables with comments, sub-tables and a multi-line string; the
// entry's own table sits in the middle.
std::string tomlFile(int n) {
  std::string s = "# settings\nmodel = \"o3\"\n\n";
  for (int i = 0; i < n; ++i) {
    std::string name = i == n / 2 ? "pellagon" : "server_" + std::to_string(i);
    s += "[mcp_servers." + name + "]\ncommand = \"/usr/bin/tool\"\nargs = [\"--port\", \"" + std::to_string(i) +
         "\"]\nnote = \"\"\"\nfirst line\n[not.a.header]\n\"\"\"\n\n[mcp_servers." + name + ".env]\nTOKEN = \"x\"\n\n";
  }
  return s;
}

std::string jsonFile(int n) {
  std::string s = "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ",\n";
    s += "    \"server_" + std::to_string(i) + "\": {\"command\": \"/usr/bin/tool\", \"args\": [\"--port\", \"" +
         std::to_string(i) + "\"], \"env\": {\"TOKEN\": \"x\"}}";
  }
  return s + "\n  }\n}\n";
}

void BM_MergeTOMLAppend(benchmark::State& state) {
  std::string text = tomlFile(static_cast<int>(state.range(0)));
  Server other = kServer;
  other.Name = "new_server";
  for (auto _ : state) benchmark::DoNotOptimize(pelg::clients::mergeTOML(text, "mcp_servers", false, other));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MergeTOMLAppend)->Arg(10)->Arg(1000)->Arg(10000);

void BM_MergeTOMLReplace(benchmark::State& state) {
  std::string text = tomlFile(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pelg::clients::mergeTOML(text, "mcp_servers", true, kServer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MergeTOMLReplace)->Arg(10)->Arg(1000)->Arg(10000);

void BM_MergeJSON(benchmark::State& state) {
  std::string text = jsonFile(static_cast<int>(state.range(0)));
  const pelg::clients::Client& cursor = *pelg::clients::findClient("cursor");
  for (auto _ : state) benchmark::DoNotOptimize(pelg::clients::mergeJSON(text, false, cursor, kServer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MergeJSON)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
