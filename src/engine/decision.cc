// The decision: "deny" when any finding so far blocks, else "allow".

#include "engine/pipeline.h"

namespace pelg::pipeline {

void decide(Evaluation& e) {
  e.Result.Decision = Verdict::Allow;
  for (const Finding& f : e.Result.Findings) {
    if (f.Blocking) {
      e.Result.Decision = Verdict::Deny;
      return;
    }
  }
}

}  // namespace pelg::pipeline
