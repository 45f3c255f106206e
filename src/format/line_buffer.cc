#include "format/line_buffer.h"

namespace tabulon {

thread_local std::string line_buff;
thread_local std::string temp_line;

}  // namespace tabulon
