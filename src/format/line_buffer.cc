#include "format/line_buffer.h"

namespace tabulon {

std::string line_buff;
std::string temp_line;

}  // namespace tabulon
