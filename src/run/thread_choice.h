// Whether a run is worth its three stages. The stages cost two threads and
// their hand-over rings before the first line is read; they pay that back
// only on an input large enough, and only when there are cores for them to
// run on: on one or two cores the threads take turns and the run gets
// slower than in one thread.
#pragma once

#include <cstdint>

namespace tabulon {

// What the choice is made from.
struct input_facts {
  bool regular = false;    // a regular file, whose size is known
  std::uint64_t size = 0;  // its size then
  int cpus = 0;            // CPUs the process may run on (0: unknown)
};

// Regular files smaller than this run in one thread. Measured on a 15-core
// machine (median of 31 runs each way): at 64 and 128 KiB the stages took
// 5% off the wall time for 13% and 25% more CPU time, at 256 KiB 11% for
// 26%, at 512 KiB 25% for 19%, at 1 MiB 38% for 23%; below 16 KiB they were
// slower in both.
inline constexpr std::uint64_t stages_threshold = 256 * 1024;

// The facts of the input open at `input_fd` and of this process
// (`fstat`, `sched_getaffinity`).
input_facts facts_of(int input_fd);

// False for a regular file under `stages_threshold` or when fewer than three
// CPUs are available; true otherwise, so that a pipe starts in stages.
bool stages_pay_off(const input_facts& facts);
inline bool stages_pay_off(int input_fd) { return stages_pay_off(facts_of(input_fd)); }
// The bytes of the input that a run whose stages pay off reads in one
// thread before it goes to them: none for a regular file, whose size made
// the choice; for a pipe or a terminal, whose size is not known, as many
// as a regular file takes the stages from, so that a short input, as an
// editor pipes its buffer, never starts their threads.
std::uint64_t bytes_before_stages(const input_facts& facts);

// The threads of the preparing stage. Once the reading stage leaves the
// strip to them, preparing is half of a line's work, about as much as
// reading and finishing together, and the only part that keeps no state
// from line to line: two threads take its batches in turn, when there are
// cores for a fourth thread.
inline constexpr int max_preparing_threads = 2;
int preparing_threads(const input_facts& facts);

// The threads of the meaning check (/v). The check of a line needs nothing
// of the lines before it: two threads take its batches in turn, and write
// their console text in the same turn, when there are cores for the sixth
// thread of such a run.
inline constexpr int max_checking_threads = 2;
int checking_threads(const input_facts& facts);

// Under the safe layout: whether a thread of its own reads the input lines
// and their parts ahead of the reading stage. The parts of a line (its
// quoted and bracketed text, its comment) need nothing of the lines before,
// and reading them and the lines is half of what that stage does under the
// safe layout, the most of any stage; the thread pays when there are cores
// for a fifth thread.
bool reads_ahead(const input_facts& facts);

// Set by tests of the stages, which run small inputs: every run that may
// run in stages then does. Written only while no run is going on.
inline bool stages_whatever_the_input = false;
// Set by tests of the stages to the number of preparing threads to run
// with, whatever the CPUs; 0 lets `preparing_threads` choose.
inline int preparing_threads_forced = 0;
// The same for the checking threads.
inline int checking_threads_forced = 0;
// The same for the thread that reads ahead: 1 never, 2 always.
inline int reading_threads_forced = 0;
// Set by tests to the bytes a run reads in one thread before it goes to
// stages, whatever the input; 0 lets `bytes_before_stages` choose.
inline std::uint64_t bytes_before_stages_forced = 0;

}  // namespace tabulon
