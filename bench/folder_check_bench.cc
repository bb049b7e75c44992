// check and compile --all over one folder of n rulesets that see each other as
// siblings: the time per file should not grow with n, since each run reads the
// folder's rulesets once.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "project/program_version.h"

namespace {

namespace fs = std::filesystem;

// A small ruleset with one rule, its messages and one golden test.
std::string ruleset(int i) {
  // Each ruleset gets its own id, bench.r<i>, so the n files in one folder are distinct siblings.
  // All of them point at the same order.schema.json, which Project writes once next to them.
  return "pellagon: 1.1.0\nkind: RuleSet\nmetadata:\n  id: bench.r" + std::to_string(i) +
         "\n  version: 1.0.0\n  title: R\nscope:\n  - level: enterprise\n    id: bench\n"
         "entities:\n  Order:\n    schema:\n      $ref: order.schema.json#/$defs/Order\n"
         "rules:\n  - id: qty\n    kind: validation\n    target: {entity: Order, field: /quantity}\n"
         "    operations: [create]\n    assert: {op: gt, args: [{var: data.quantity}, 0]}\n"
         "    severity: error\n    finding: {code: QTY-POSITIVE, message: qty}\n"
         "messages:\n  en:\n    qty: \"Quantity must be positive.\"\n"
         "tests:\n  - name: fine\n    entity: Order\n    operation: create\n"
         "    given: {data: {quantity: 1}}\n    expect: {decision: allow, findings: []}\n";
}

// A project whose rules folder holds n rulesets; removed with the object.
class Project {
 public:
  explicit Project(int n) {
    std::string tmpl = (fs::temp_directory_path() / "pelg-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX suffix in place, which is why the template is a mutable string.
    // If it fails, Root stays empty and no files are written. The commands then get paths such as
    // "/rules", and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    Root = tmpl;
    fs::create_directories(Root + "/rules");
    // The pelg.yaml sits at the root beside rules/, which is the folder BM_CompileAllFolder passes
    // with -C.
    std::ofstream(Root + "/pelg.yaml") << "pelg: 1\n";
    std::ofstream(Root + "/rules/order.schema.json")
        << R"({"$defs": {"Order": {"type": "object", "properties": {"quantity": {"type": "integer"}}}}})";
    // The files are named r0 to r(n-1).ruleset.yaml. Each temporary ofstream is closed at the end
    // of its statement, so every file is complete before the first timed run.
    for (int i = 0; i < n; ++i) std::ofstream(Root + "/rules/r" + std::to_string(i) + ".ruleset.yaml") << ruleset(i);
  }
  ~Project() {
    std::error_code ec;
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    if (!Root.empty()) fs::remove_all(Root, ec);
  }
  std::string Root;
};

// Input is empty and both output streams are dropped after each call, so only the exit status is
// kept.
int runCommand(const std::vector<std::string>& words) {
  std::istringstream in;
  std::ostringstream out, err;
  return pelg::cli::Main("pelg", words, in, out, err);
}

// Each iteration runs the whole command over the folder once. The counter takes the file count as
// an iteration-invariant rate and inverts it, so it reports time per file. For example, 100 files
// at 50 ms per iteration give 0.5 ms per file.
void perFile(benchmark::State& state, const std::vector<std::string>& words) {
  for (auto _ : state) {
    int status = runCommand(words);
    if (status != 0) state.SkipWithError("the command failed");
  }
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CheckFolder(benchmark::State& state) {
  pelg::project::setProgramVersion(std::string(pelg::project::kReleaseVersion));
  // The folder is built and removed outside the timed loop, once per benchmark run.
  Project project(static_cast<int>(state.range(0)));
  perFile(state, {"check", project.Root + "/rules"});
}
BENCHMARK(BM_CheckFolder)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CompileAllFolder(benchmark::State& state) {
  pelg::project::setProgramVersion(std::string(pelg::project::kReleaseVersion));
  Project project(static_cast<int>(state.range(0)));
  // Unlike check, which is given the rules folder, compile is given the project root through -C,
  // and --all selects the rulesets found there.
  perFile(state, {"-C", project.Root, "compile", "--all"});
}
BENCHMARK(BM_CompileAllFolder)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
