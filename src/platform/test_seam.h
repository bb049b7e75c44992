#pragma once
// The seams that tests set in the program's code (a hook called at some step, a
// bound made small): each is set only through a guard that puts back what it
// held when the guard's scope ends, so that neither a test that returns early
// nor a failed assertion leaves a hook behind for the tests after it, and none
// outlives what its test gave it. Hold the guard as long as anything may still
// call the hook (join the threads that use it first).

namespace pelg {

/// The seam set to a value for the guard's life. The seam's owner makes one
/// with the function that swaps its value in and gives the old one back.
template <class T>
class [[nodiscard]] ScopedSeam {
 public:
  using Swap = T (*)(T value);
  ScopedSeam(Swap swap, T value) : swap_(swap), before_(swap(value)) {}
  ~ScopedSeam() { swap_(before_); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  Swap swap_;
  T before_;
};

}  // namespace pelg
