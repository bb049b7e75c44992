/*
 * Names a program fault on standard error and flushes it before aborting, since abort may leave
 * buffered output unwritten.
 */
#include "platform/fault.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelg {

void programFault(std::string_view what) {
  std::string line = "pelg: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pelg
