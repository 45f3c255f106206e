#include "run/settings.h"

namespace tabulon {

std::int16_t debug = 0;
std::int16_t tab_count = 8;
std::int16_t tabs_used = 1;
std::int16_t comment_start_col = 40;
std::int16_t indent_1 = 8;
std::int16_t indent_2 = 16;
std::int16_t indent_3 = 24;
std::int16_t indent_4 = 32;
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
