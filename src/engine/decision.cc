// The decision: "deny" when any finding so far blocks, else "allow".

#include "engine/pipeline.h"

namespace pelg::pipeline {

void decide(Evaluation& e) {
  e.result.Decision = "allow";
  for (const Finding& f : e.result.Findings) {
    if (f.Blocking) {
      e.result.Decision = "deny";
      return;
    }
  }
}

}  // namespace pelg::pipeline
