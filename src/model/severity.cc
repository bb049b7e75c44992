/*
 * Ranks finding severities by name so that info < warning < error.
 */
#include "model/severity.h"

namespace pelg {

int severityRank(std::string_view severity) {
  if (severity == "info") return 0;
  if (severity == "warning") return 1;
  if (severity == "error") return 2;
  // Any other name, empty included, ranks below info.
  return -1;
}

}  // namespace pelg
