#include "run/thread_choice.h"

#include <sched.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tabulon {

namespace {

// The CPUs in this process's affinity mask; 0 if it cannot be read. The
// mask of a machine with more CPUs than a cpu_set_t holds is read into a
// larger set.
int affinity_cpus() {
  for (int n = 1024; n <= 1 << 16; n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(bytes, set);
    const bool read = sched_getaffinity(0, bytes, set) == 0;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (read) return count;
  }
  return 0;
}

}  // namespace

input_facts facts_of(int input_fd) {
  input_facts facts;
  struct stat st;
  if (fstat(input_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    facts.regular = true;
    facts.size = static_cast<std::uint64_t>(st.st_size);
  }
  facts.cpus = affinity_cpus();
  return facts;
}

bool stages_pay_off(const input_facts& facts) {
  if (facts.regular && facts.size < stages_threshold) return false;
  // An unknown count is taken as enough: the stages are what the run did
  // before this choice.
  if (facts.cpus != 0 && facts.cpus < 3) return false;
  return true;
}

std::uint64_t bytes_before_stages(const input_facts& facts) {
  if (bytes_before_stages_forced > 0) return bytes_before_stages_forced;
  return facts.regular ? 0 : stages_threshold;
}

namespace {

// `most` threads from `enough` CPUs on (or an unknown count), else one; a
// count forced by tests, up to `most`, wins.
int threads_from(const input_facts& facts, int forced, int most, int enough) {
  if (forced > 0) return forced < most ? forced : most;
  return facts.cpus == 0 || facts.cpus >= enough ? most : 1;
}

}  // namespace

int preparing_threads(const input_facts& facts) {
  return threads_from(facts, preparing_threads_forced, max_preparing_threads, 4);
}

int checking_threads(const input_facts& facts) {
  return threads_from(facts, checking_threads_forced, max_checking_threads, 6);
}

bool reads_ahead(const input_facts& facts) { return threads_from(facts, reading_threads_forced, 2, 5) == 2; }

}  // namespace tabulon
