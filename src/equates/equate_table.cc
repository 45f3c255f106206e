#include "equates/equate_table.h"

#include "base/run_settings.h"
#include "classify/char_class.h"
#include "io/console.h"
#include "io/exit_status.h"

namespace tabulon {

void reset_equates() {
  equates_state& e = equates_now();
  e.equ_syms.clear();
  e.end_equ_syms = 0;
}

void load_equate(std::string_view line) {
  equates_state& e = equates_now();
  if (!settings().lenient_includes && e.equ_syms.size() >= max_equates) {
    console_write("Ack!!, ran out of symbol table room\n");
    fatal(exit_failure);
  }
  std::size_t i = 0;
  while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t end = i;
  while (end < line.size() && !is_space(static_cast<unsigned char>(line[end]))) ++end;
  std::string name(line.substr(i, end - i));
  for (char& c : name) c = to_upper(c);
  e.equ_syms.add(name);
  ++e.end_equ_syms;
}

void cap_equates(std::string& line_ptr) { equates_now().equ_syms.capitalise(line_ptr); }

}  // namespace tabulon
