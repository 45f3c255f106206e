// Tab stops at multiples of `tab_count`, worked out by shifts when the width
// is a power of two (the usual 8 or 4): this runs several times per line.
#pragma once

#include <cstdint>

#include "base/run_settings.h"

namespace tabulon {

// Division by the tab width; both operands are non-negative where used.
struct tab_divider {
  std::int64_t width;
  int shift = -1;
  tab_divider() : tab_divider(settings().tab_count) {}
  explicit tab_divider(std::int64_t w) : width(w) {
    if ((w & (w - 1)) == 0) shift = __builtin_ctzll(static_cast<unsigned long long>(w));
  }
  std::int64_t div(std::int64_t x) const { return shift >= 0 ? x >> shift : x / width; }
  std::int64_t mod(std::int64_t x) const { return shift >= 0 ? x & (width - 1) : x % width; }
  // How far a tab at `column` advances: to the next multiple of the width.
  std::int64_t to_next_stop(std::int64_t column) const { return width - mod(column); }
};

}  // namespace tabulon
