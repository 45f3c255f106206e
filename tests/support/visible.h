// Bytes written as the case files write them, for failure messages: control
// bytes as [TAB], [CR], [VT], [FF], [NUL] or [xHH], line feeds kept.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tabulon::testing {

inline std::string visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\t': out += "[TAB]"; break;
      case '\r': out += "[CR]"; break;
      case '\n': out += "\n"; break;
      case '\v': out += "[VT]"; break;
      case '\f': out += "[FF]"; break;
      case 0: out += "[NUL]"; break;
      default:
        if (c < 32 || c >= 127) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "[x%02X]", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace tabulon::testing
