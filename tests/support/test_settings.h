// Settings for tests that call one function outside any run: the calling
// thread is pointed at a private set that the test may change.
#pragma once

#include "base/run_settings.h"

namespace tabulon::testing {

inline run_settings& test_settings() {
  static thread_local run_settings own;
  active_settings = &own;
  return own;
}

// Back to the defaults.
inline void reset_settings() { test_settings() = run_settings{}; }

}  // namespace tabulon::testing
