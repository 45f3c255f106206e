/*
 * Storage for each thread's line, scratch string and plain-line hint.
 */
#include "format/line_buffer.h"

namespace tabulon {

thread_local std::string line_buff;
thread_local std::string temp_line;
constinit thread_local bool line_is_plain = false;

}  // namespace tabulon
