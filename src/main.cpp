// The entry: records the program version, derives the program name and runs
// the command line with the process's standard streams.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/app.h"
#include "project/program_version.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  pelg::project::setProgramVersion(std::string(pelg::project::kReleaseVersion));
  std::string program = pelg::cli::programName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  int status = pelg::cli::Main(program, std::move(words), std::cin, std::cout, std::cerr);

  // Output that never reached its reader must not leave a success behind.
  std::cout.flush();
  if (!std::cout && status == 0) {
    std::cerr << program << ": cannot write to standard output\n";
    status = 1;
  }
  std::cerr.flush();
  return status;
}
