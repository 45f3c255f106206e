#include "format/line_buffer.h"

namespace tabulon {

thread_local std::string line_buff;
thread_local std::string temp_line;
thread_local bool line_is_plain = false;

}  // namespace tabulon
