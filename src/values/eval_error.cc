/*
 * Defines fail, which throws an EvalError carrying the message.
 */
#include "values/eval_error.h"

namespace pelg {

// Declared noreturn: control never comes back to the caller.
void fail(std::string message) { throw EvalError(std::move(message)); }

}  // namespace pelg
