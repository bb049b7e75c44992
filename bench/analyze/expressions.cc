// Prints the 40 detector expressions, one per line, for the side-by-side run
// with ripgrep (its -f option reads one pattern per line).

#include <iostream>

#include "analyze/detectors.h"

int main() {
  for (const auto& row : pelg::analyze::detectors().rows()) std::cout << row.Expression->pattern() << "\n";
  return 0;
}
