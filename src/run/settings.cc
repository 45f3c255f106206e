#include "run/settings.h"

namespace tabulon {

// Read for every line by every thread of a run: each on a cache line of its
// own, so that no variable written for every line can share one with them
// and make the other threads wait for the line to come back.
alignas(64) std::int16_t debug = 0;
alignas(64) std::int16_t tab_count = 8;
alignas(64) std::int16_t tabs_used = 1;
alignas(64) std::int16_t comment_start_col = 40;
alignas(64) std::int16_t indent_1 = 8;
alignas(64) std::int16_t indent_2 = 16;
alignas(64) std::int16_t indent_3 = 24;
alignas(64) std::int16_t indent_4 = 32;
std::string alt_include_path;

void reset_settings() {
  debug = 0;
  tab_count = 8;
  tabs_used = 1;
  comment_start_col = 40;
  indent_1 = 8;
  indent_2 = 16;
  indent_3 = 24;
  indent_4 = 32;
  alt_include_path.clear();
}

}  // namespace tabulon
