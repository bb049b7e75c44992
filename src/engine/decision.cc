// The decision: "deny" when any finding so far blocks, else "allow".

#include "engine/pipeline.h"

namespace pelg::pipeline {

void decide(Evaluation& e) {
  e.result.Decision = Verdict::Allow;
  for (const Finding& f : e.result.Findings) {
    if (f.Blocking) {
      e.result.Decision = Verdict::Deny;
      return;
    }
  }
}

}  // namespace pelg::pipeline
