// Every test program starts with the ending signals at their defaults, however
// it was started: a job that a script runs in the background has interrupt and
// quit ignored, and one under nohup hang-up, and the program keeps a signal
// ignored at its start ignored (platform/ending_signals.h), so the tests that
// end a process, a copy of this one or a program it starts, by such a signal
// would find it go on. Put back before main, before any test watches them.

#include <signal.h>

#include <initializer_list>

namespace {

[[maybe_unused]] const bool kEndingSignalsAtTheirDefaults = [] {
  for (int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(ending, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) ::signal(ending, SIG_DFL);
  }
  return true;
}();

}  // namespace
