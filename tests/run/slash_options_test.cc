// The slash options as both forms read them.
#include "run/slash_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tabulon::apply_slash_option;
using tabulon::is_slash_option;
using tabulon::run_settings;

// Each row pairs one argument with the failure text it must give and with the settings it must
// leave. The numbers 8, 40 and 16 are the defaults, so a column that differs from them shows what
// the argument set.
TEST(slash_options, values_and_failures) {
  struct row {
    const char* arg;
    const char* failure;  // nullptr: accepted
    int tab, comment, indent2;
    bool spaces;
    const char* include_path;
  };
  // Blanks before a number are skipped and text after it is ignored, so "/t 4x" gives 4. In
  // "/i220" the first digit picks the indent and the rest is its value: indent_2 becomes 20, while
  // "/i2" has no value left and fails.
  const std::vector<row> rows = {
      {"/t4", nullptr, 4, 40, 16, false, ""},
      {"/t 4x", nullptr, 4, 40, 16, false, ""},
      {"/t0", "Illegal count\n", 8, 40, 16, false, ""},
      {"/t", "Illegal count\n", 8, 40, 16, false, ""},
      {"/tx", "Illegal count\n", 8, 40, 16, false, ""},
      {"/c-3", nullptr, 8, -3, 16, false, ""},
      {"/c", "Illegal comment start column\n", 8, 40, 16, false, ""},
      {"/i220", nullptr, 8, 40, 20, false, ""},
      {"/i2", "Illegal indent setting\n", 8, 40, 16, false, ""},
      {"/s", nullptr, 8, 40, 16, true, ""},
      {"/sanything", nullptr, 8, 40, 16, true, ""},
      {"/pinc", nullptr, 8, 40, 16, false, "inc\\"},
      {"/pinc\\", nullptr, 8, 40, 16, false, "inc\\"},
      {"/p", nullptr, 8, 40, 16, false, "\\"},
      {"/p/usr/include", nullptr, 8, 40, 16, false, "/usr/include\\"},
      // A second "/" makes a path: nothing but /p is read from it.
      {"/tmp/a.asm", nullptr, 8, 40, 16, false, ""},
      {"/srv/x", nullptr, 8, 40, 16, false, ""},
      {"/c32/x", nullptr, 8, 40, 16, false, ""},
      // Not an option letter: unchanged.
      {"/T4", nullptr, 8, 40, 16, false, ""},
      {"/i5", nullptr, 8, 40, 16, false, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    // Fresh settings for each row keep one option's effect out of the next row's checks.
    run_settings s;
    auto failure = apply_slash_option(r.arg, s);
    if (r.failure) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(*failure, r.failure);
    } else {
      // No failure does not mean that an option was recognised: "/T4" gives none either, and only
      // the values below show that it changed nothing.
      EXPECT_FALSE(failure.has_value());
    }
    // Checked after a failure too: a rejected argument must leave the defaults in place.
    EXPECT_EQ(s.tab_count, r.tab);
    EXPECT_EQ(s.comment_start_col, r.comment);
    EXPECT_EQ(s.indent_2, r.indent2);
    EXPECT_EQ(s.tabs_used, r.spaces ? 0 : 1);
    EXPECT_EQ(s.alt_include_path, r.include_path);
  }
}

TEST(slash_options, which_arguments_are_options) {
  for (const char* yes : {"/d", "/s", "/t8", "/c1", "/i1", "/i4x", "/p", "/p/a/b", "/q", "/v", "/k"}) {
    EXPECT_TRUE(is_slash_option(yes)) << yes;
  }
  for (const char* no : {"/", "/x", "/S", "/i", "/i0", "/tmp/a", "/dev/null", "a/t", "-t"}) {
    EXPECT_FALSE(is_slash_option(no)) << no;
  }
}

TEST(slash_options, the_file_form_settings_and_the_large_values) {
  run_settings s;
  // An empty result means success, and the settings add up in the one object.
  EXPECT_FALSE(apply_slash_option("/q", s));
  EXPECT_FALSE(apply_slash_option("/v", s));
  EXPECT_FALSE(apply_slash_option("/k", s));
  EXPECT_FALSE(apply_slash_option("/d", s));
  EXPECT_TRUE(s.safe_layout && s.check_meaning && s.keep_case);
  EXPECT_EQ(s.debug, 1);
  // 65576 is 65536 + 40, so 40 remains.
  EXPECT_FALSE(apply_slash_option("/c65576", s));  // low 16 bits
  EXPECT_EQ(s.comment_start_col, 40);
}

}  // namespace
