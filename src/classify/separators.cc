/*
 * Scans `delims` byte by byte until one matches; NUL matches none.
 */
#include "classify/separators.h"

namespace tabulon {

int valid_sep(char char_to_test) {
  for (char d : delims) {
    if (d == char_to_test) return 1;
  }
  return 0;
}

}  // namespace tabulon
