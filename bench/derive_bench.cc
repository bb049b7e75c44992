// Derivation of every component schema of the GitHub REST API description
// (about 13 MB of JSON, 994 component schemas): reading the document, then
// deriving each object schema, load check and writing included, with the
// process's peak memory. The description is the npm package @octokit/openapi,
// taken from the folder of npm packages that the tests share (installed there on
// first use), or named by PELG_GITHUB_OPENAPI.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/derive_command.h"
#include "derive/derivation.h"
#include "derive/reader.h"
#include "values/json.h"
#include "npm_package.h"
#include "platform/files.h"

namespace {

using namespace pelg;

constexpr const char* kPackage = "@octokit/openapi@24.0.0";

// The description's path, installing the package when it is missing; "" when it cannot be had.
std::string description() {
  if (const char* given = std::getenv("PELG_GITHUB_OPENAPI"); given != nullptr && *given != '\0') return given;
  auto package = test_support::npmPackage(kPackage);
  if (!package) return "";
  std::string path = *package + "/node_modules/@octokit/openapi/generated/api.github.com.json";
  return files::stat(path) ? path : "";
}

double peakMegabytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const Value* document() {
  static const Value* doc = [] {
    std::string path = description();
    if (path.empty()) return static_cast<const Value*>(nullptr);
    Result<Value> read = derive::readFile(path, files::kDefaultReadLimit);
    return read ? new Value(*read) : static_cast<const Value*>(nullptr);
  }();
  return doc;
}

void BM_ReadGitHubDescription(benchmark::State& state) {
  std::string path = description();
  if (path.empty()) {
    state.SkipWithError("the GitHub REST API description could not be installed from npm");
    return;
  }
  for (auto _ : state) {
    Result<Value> read = derive::readFile(path, files::kDefaultReadLimit);
    if (!read) state.SkipWithError(read.error().message().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_ReadGitHubDescription)->Unit(benchmark::kMillisecond);

void BM_DeriveEveryGitHubComponentSchema(benchmark::State& state) {
  const Value* doc = document();
  if (doc == nullptr) {
    state.SkipWithError("the GitHub REST API description could not be installed from npm");
    return;
  }
  const Object& schemas = doc->asObject().obj("components")->obj("schemas") ? *doc->asObject().obj("components")->obj("schemas")
                                                                          : Object::empty();
  size_t derived = 0, refused = 0, bytes = 0, skipped = 0;
  for (auto _ : state) {
    derived = refused = bytes = skipped = 0;
    // The document is brought into the value model once, as a run over many schemas does.
    Result<derive::SchemaDocument> prepared = derive::SchemaDocument::of(*doc);
    if (!prepared) {
      state.SkipWithError(prepared.error().message().c_str());
      return;
    }
    for (const std::string& name : schemas.names()) {
      derive::Options options;
      options.Schema = name;
      options.Entity = "Entity";
      options.ID = "bench.github";
      options.SchemaRef = "./api.github.com.json";
      Result<derive::DerivationResult> result = derive::fromSchemaDocument(*prepared, options);
      if (!result) {
        ++refused;
        continue;
      }
      ++derived;
      bytes += result->Ruleset.size();
      skipped += result->Skipped.size();
    }
  }
  state.counters["schemas_derived"] = static_cast<double>(derived);
  state.counters["not_object_schemas"] = static_cast<double>(refused);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["skip_lines"] = static_cast<double>(skipped);
  state.counters["per_schema_ms"] = benchmark::Counter(static_cast<double>(derived) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_DeriveEveryGitHubComponentSchema)->Unit(benchmark::kSecond)->Iterations(1);

// What one pelg derive pays: fromFile reads the whole description for the one
// schema it derives. Every 50th component schema, each read on its own.
void BM_FromFileEveryFiftiethGitHubSchema(benchmark::State& state) {
  const Value* doc = document();
  std::string path = description();
  if (doc == nullptr || path.empty()) {
    state.SkipWithError("the GitHub REST API description could not be installed from npm");
    return;
  }
  ConstObjectPtr schemas = doc->asObject().obj("components")->obj("schemas");
  size_t derived = 0;
  for (auto _ : state) {
    derived = 0;
    for (size_t i = 0; i < schemas->Len(); i += 50) {
      derive::Options options;
      options.Schema = schemas->names()[i];
      options.Entity = "Entity";
      options.ID = "bench.github";
      if (derive::fromFile(path, options)) ++derived;
    }
  }
  state.counters["schemas_derived"] = static_cast<double>(derived);
  state.counters["per_schema_ms"] = benchmark::Counter(static_cast<double>(derived) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_FromFileEveryFiftiethGitHubSchema)->Unit(benchmark::kSecond)->Iterations(1);

// The path of analyze --derive and init --from: every component schema
// through runDerive from one source, which reads the description once.
void BM_DeriveSourceEveryGitHubSchema(benchmark::State& state) {
  const Value* doc = document();
  std::string path = description();
  if (doc == nullptr || path.empty()) {
    state.SkipWithError("the GitHub REST API description could not be installed from npm");
    return;
  }
  ConstObjectPtr schemas = doc->asObject().obj("components")->obj("schemas");
  size_t derived = 0;
  for (auto _ : state) {
    derived = 0;
    commands::DerivationSource source(path, files::kDefaultReadLimit);
    for (const std::string& name : schemas->names()) {
      commands::DeriveOptions options;
      options.Schema = name;
      options.Entity = "Entity";
      options.ID = "bench.github";
      if (commands::runDerive(source, options)) ++derived;
    }
  }
  state.counters["schemas_derived"] = static_cast<double>(derived);
  state.counters["per_schema_ms"] = benchmark::Counter(static_cast<double>(derived) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_DeriveSourceEveryGitHubSchema)->Unit(benchmark::kSecond)->Iterations(1);

// Documents shaped to make the walk do far more work than their size: each
// must derive or be refused in about the time it takes to read it.
//  0: a chain of 75,000 references used by 1,000 properties (2.9 MB);
//  1: a schema under a name of 1,000,000 characters used 10,000 times (1 MB);
//  2: 900 properties referring into 900 levels of nesting above 150,000 values (1.9 MB).
std::string hostileShape(int shape) {
  std::string text;
  if (shape == 0) {
    text = "{\"$defs\": {";
    for (int i = 0; i < 75000; ++i) text += "\"S" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/S" + std::to_string(i + 1) + "\"}, ";
    text += "\"S75000\": {\"type\": \"string\"}, \"E\": {\"type\": \"object\", \"properties\": {";
    for (int i = 0; i < 1000; ++i) text += std::string(i > 0 ? ", " : "") + "\"p" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/S0\"}";
    return text + "}}}}";
  }
  if (shape == 1) {
    std::string name(1000000, 'N');
    text = "{\"$defs\": {\"" + name + "\": {\"type\": \"object\", \"properties\": {\"a\": {\"type\": \"string\"}}}";
    for (int level = 0; level < 4; ++level) {
      text += ", \"E" + std::to_string(level) + "\": {\"type\": \"object\", \"properties\": {";
      for (int i = 0; i < 10; ++i) {
        text += std::string(i > 0 ? ", " : "") + "\"q" + std::to_string(i) + "\": {\"$ref\": \"#/$defs/" +
                (level == 0 ? name : "E" + std::to_string(level - 1)) + "\"}";
      }
      text += "}}";
    }
    return text + ", \"E\": {\"$ref\": \"#/$defs/E3\"}}}";
  }
  std::string payload = "{";
  for (int i = 0; i < 50000; ++i) payload += std::string(i > 0 ? ", " : "") + "\"k" + std::to_string(i) + "\": [1, 2, 3]";
  payload += "}";
  std::string nested = payload;
  for (int i = 0; i < 900; ++i) nested = "{\"a\": " + nested + "}";
  text = "{\"n\": " + nested + ", \"$defs\": {\"E\": {\"type\": \"object\", \"properties\": {";
  std::string path = "#/n";
  for (int i = 0; i < 900; ++i, path += "/a") text += std::string(i > 0 ? ", " : "") + "\"p" + std::to_string(i) + "\": {\"$ref\": \"" + path + "\"}";
  return text + "}}}}";
}

void BM_DeriveHostileShape(benchmark::State& state) {
  Result<Value> doc = ParseJSON(hostileShape(static_cast<int>(state.range(0))));
  if (!doc) {
    state.SkipWithError(doc.error().message().c_str());
    return;
  }
  bool derived = false;
  for (auto _ : state) {
    derive::Options options;
    options.Pointer = "/$defs/E";
    options.ID = "bench.hostile";
    derived = derive::fromDocument(*doc, options).ok();
  }
  state.counters["derived"] = derived ? 1 : 0;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_DeriveHostileShape)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
