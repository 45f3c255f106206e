// State that belongs to one run. Each subsystem keeps its run state in one
// struct of its own; every thread of a run points at the same object, so
// runs on different threads share nothing. A thread that belongs to no run
// (a unit test calling one function) gets a private default object.
#pragma once

namespace tabulon {

template <class State>
class per_run {
 public:
  static State& now() {
    if (!active_) active_ = &fallback();
    return *active_;
  }
  // Points the calling thread at `state` (nullptr: back to its own default).
  static void bind(State* state) { active_ = state; }

 private:
  static State& fallback() {
    static thread_local State own;
    return own;
  }
  static inline thread_local State* active_ = nullptr;
};

}  // namespace tabulon
