#include "equates/equate_table.h"

#include "classify/char_class.h"
#include "io/console.h"
#include "io/exit_status.h"

namespace tabulon {

word_set equ_syms;
int end_equ_syms = 0;

void reset_equates() {
  equ_syms.clear();
  end_equ_syms = 0;
}

void load_equate(std::string_view line) {
  if (equ_syms.size() >= max_equates) {
    console_write("Ack!!, ran out of symbol table room\n");
    fatal(exit_failure);
  }
  std::size_t i = 0;
  while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t end = i;
  while (end < line.size() && !is_space(static_cast<unsigned char>(line[end]))) ++end;
  std::string name(line.substr(i, end - i));
  for (char& c : name) c = to_upper(c);
  equ_syms.add(name);
  ++end_equ_syms;
}

void cap_equates(std::string& line_ptr) { equ_syms.capitalise(line_ptr); }

}  // namespace tabulon
