#include "run/thread_choice.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace tabulon {
namespace {

TEST(thread_choice, small_files_and_few_cpus_run_in_one_thread) {
  struct row {
    input_facts facts;
    bool stages;
  } rows[] = {
      {{true, 0, 15}, false},     // an empty file
      {{true, 2048, 15}, false},  // a save hook's file
      {{true, stages_threshold - 1, 15}, false},
      {{true, stages_threshold, 15}, true},
      {{true, 16u << 20, 15}, true},
      {{true, 16u << 20, 3}, true},
      {{true, 16u << 20, 2}, false},  // a two-core laptop
      {{true, 16u << 20, 1}, false},
      {{false, 0, 15}, true},  // a pipe may go to stages (see below)
      {{false, 0, 2}, false},
      {{true, 16u << 20, 0}, true},  // the CPUs unknown
  };
  for (const row& r : rows) {
    EXPECT_EQ(stages_pay_off(r.facts), r.stages)
        << "regular " << r.facts.regular << " size " << r.facts.size << " cpus " << r.facts.cpus;
  }
}

// A pipe, whose size is not known, is read in one thread until it holds as
// many bytes as a file that takes the stages; a file's size chose already.
TEST(thread_choice, a_pipe_goes_to_stages_once_it_has_proved_long) {
  EXPECT_EQ(bytes_before_stages({false, 0, 15}), stages_threshold);
  EXPECT_EQ(bytes_before_stages({true, 16u << 20, 15}), 0u);
  bytes_before_stages_forced = 100;
  EXPECT_EQ(bytes_before_stages({true, 16u << 20, 15}), 100u);
  bytes_before_stages_forced = 0;
}

// A second preparing thread takes a fourth core; without one it would
// only take turns with the others.
TEST(thread_choice, two_preparing_threads_from_four_cpus) {
  const std::pair<int, int> rows[] = {{0, 2}, {1, 1}, {3, 1}, {4, 2}, {15, 2}};
  for (const auto& [cpus, threads] : rows) EXPECT_EQ(preparing_threads({true, 16u << 20, cpus}), threads) << cpus;
  preparing_threads_forced = 1;
  EXPECT_EQ(preparing_threads({true, 16u << 20, 15}), 1);
  preparing_threads_forced = 9;
  EXPECT_EQ(preparing_threads({true, 16u << 20, 2}), max_preparing_threads);
  preparing_threads_forced = 0;
}

// A second checking thread makes six threads under /v.
TEST(thread_choice, two_checking_threads_from_six_cpus) {
  const std::pair<int, int> rows[] = {{0, 2}, {1, 1}, {5, 1}, {6, 2}, {15, 2}};
  for (const auto& [cpus, threads] : rows) EXPECT_EQ(checking_threads({true, 16u << 20, cpus}), threads) << cpus;
  checking_threads_forced = 1;
  EXPECT_EQ(checking_threads({true, 16u << 20, 15}), 1);
  checking_threads_forced = 0;
}

TEST(thread_choice, reads_ahead_from_five_cpus) {
  const std::pair<int, bool> rows[] = {{0, true}, {1, false}, {4, false}, {5, true}, {15, true}};
  for (const auto& [cpus, ahead] : rows) EXPECT_EQ(reads_ahead({true, 16u << 20, cpus}), ahead) << cpus;
  reading_threads_forced = 1;
  EXPECT_FALSE(reads_ahead({true, 16u << 20, 15}));
  reading_threads_forced = 0;
}

TEST(thread_choice, facts_from_the_descriptor_and_the_affinity_mask) {
  char path[] = "/tmp/thread_choice_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes(3000, 'x');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const input_facts file = facts_of(fd);
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.size, 3000u);
  EXPECT_FALSE(stages_pay_off(fd));
  close(fd);
  unlink(path);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const input_facts piped = facts_of(ends[0]);
  EXPECT_FALSE(piped.regular);
  close(ends[0]);
  close(ends[1]);

  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(piped.cpus, CPU_COUNT(&set));
}

}  // namespace
}  // namespace tabulon
