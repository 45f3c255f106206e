/*
 * Recognizes an argument as a slash option by its second character and writes its value into the
 * run's settings; applying starts with the same recognition test, so the switch can index the
 * argument without length checks.
 */
#include "run/slash_options.h"

#include <cstdint>

#include "base/messages.h"
#include "run/command_line.h"

namespace tabulon {
namespace {

// The search starts at 1 to skip the option's own slash: "/tmp/x" holds a path, "/t4" does not.
bool holds_path(std::string_view arg) { return arg.find('/', 1) != std::string_view::npos; }

}  // namespace

bool is_slash_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '/') return false;
  const char letter = arg[1];
  if (letter == 'p') return true;
  if (holds_path(arg)) return false;
  switch (letter) {
    case 'd':
    case 's':
    case 't':
    case 'c':
    case 'q':
    case 'v':
    case 'k': return true;
    case 'i': return arg.size() >= 3 && arg[2] >= '1' && arg[2] <= '4';
    default: return false;
  }
}

std::optional<std::string_view> apply_slash_option(std::string_view arg, run_settings& s) {
  if (!is_slash_option(arg)) return std::nullopt;
  switch (arg[1]) {
    // Text after a letter that takes no value is ignored: "/debug" acts as "/d".
    case 'd': s.debug = 1; break;
    case 's': s.tabs_used = 0; break;
    case 'q': s.safe_layout = true; break;
    case 'v': s.check_meaning = true; break;
    case 'k': s.keep_case = true; break;
    case 't': {
      std::optional<std::int16_t> v = scan_number(arg.substr(2));
      // Tab stops need a width of at least one column.
      if (!v || *v < 1) return illegal_count;
      s.tab_count = *v;
      break;
    }
    case 'c': {
      std::optional<std::int16_t> v = scan_number(arg.substr(2));
      if (!v) return illegal_comment_column;
      s.comment_start_col = *v;
      break;
    }
    case 'i': {
      std::optional<std::int16_t> v = scan_number(arg.substr(3));
      if (!v) return illegal_indent;
      // Only the digits 1 to 4 get this far, which keeps the index in range; "/i210" sets indent_2
      // to 10.
      std::int16_t* indents[] = {&s.indent_1, &s.indent_2, &s.indent_3, &s.indent_4};
      *indents[arg[2] - '1'] = *v;
      break;
    }
    case 'p':
      s.alt_include_path.assign(arg.substr(2));
      // "/pinc" and "/pinc\" both give "inc\"; a bare "/p" gives "\".
      if (s.alt_include_path.empty() || s.alt_include_path.back() != '\\') s.alt_include_path.push_back('\\');
      break;
  }
  return std::nullopt;
}

}  // namespace tabulon
