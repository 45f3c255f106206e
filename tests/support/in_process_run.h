// Running the whole program in the test's own process.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/console.h"
#include "run/driver.h"
#include "support/program_texts.h"

namespace tabulon::testing {

// Runs `tabulon args...` (args after the program name), sets `status`, and
// returns the console text after the banner, which it checks.
inline std::string run_in_process(const std::vector<std::string>& args, int& status) {
  std::vector<std::string> argv{"tabulon"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string console;
  console_capture(&console);
  status = run_tabulon(argv);
  console_capture(nullptr);
  std::size_t banner_size = 0;
  EXPECT_TRUE(starts_with_banner(console, banner_size));
  return console.substr(banner_size);
}

}  // namespace tabulon::testing
