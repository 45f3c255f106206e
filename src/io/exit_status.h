// Exit statuses of a run, and the way a fatal condition ends it.
#pragma once

namespace tabulon {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;

// Thrown by `fatal`; the driver catches it, writes out what is buffered and
// returns the status. A throw instead of exit() keeps the whole run callable
// from tests and fuzz targets in one process.
struct fatal_exit {
  int status;
};

// Ends the run with `status` once buffered console and output text is out.
[[noreturn]] inline void fatal(int status) { throw fatal_exit{status}; }

}  // namespace tabulon
