#include "run/command_line.h"

#include "io/console.h"
#include "io/exit_status.h"
#include "run/messages.h"

namespace tabulon {

namespace {

void puts_line(std::string_view text) {
  console_write(text);
  console_write('\n');
}

[[noreturn]] void usage_failure(std::string_view message) {
  console_write(message);
  console_write(help_msg);
  fatal(exit_failure);
}

std::int16_t read_value(std::string_view value, std::string_view failure_message) {
  std::optional<std::int16_t> v = scan_number(value);
  if (!v) usage_failure(failure_message);
  return *v;
}

}  // namespace

std::optional<std::int16_t> scan_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Arithmetic modulo 2^16 gives the low 16 bits of any number, however long.
  std::uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

void parse_in(int argc, const char* const* argv, run_settings& s, std::string file_in[2]) {
  puts_line(msgs[0]);
  puts_line(msgs[1]);
  bool fil1_flg = false;
  bool fil2_flg = false;
  for (int n = 1; n < argc; ++n) {
    std::string_view arg = argv[n];
    if (arg.size() >= 2 && arg[0] == '/') {
      // "/tmp/in.asm" is a path, not /t: an argument with a second "/" is
      // only ever read as /p, whose value is itself a path.
      bool is_path = arg.find('/', 1) != std::string_view::npos;
      char letter = arg[1];
      if (!is_path) {
        if (letter == 'd') s.debug = 1;
        if (letter == 's') s.tabs_used = 0;
        if (letter == 't') {
          s.tab_count = read_value(arg.substr(2), "Illegal count\n");
          // Tab stops need a width of at least one column.
          if (s.tab_count < 1) usage_failure("Illegal count\n");
        }
        if (letter == 'c') s.comment_start_col = read_value(arg.substr(2), "Illegal comment start column\n");
        if (letter == 'i' && arg.size() >= 3 && arg[2] >= '1' && arg[2] <= '4') {
          std::int16_t v = read_value(arg.substr(3), "Illegal indent setting\n");
          std::int16_t* indents[] = {&s.indent_1, &s.indent_2, &s.indent_3, &s.indent_4};
          *indents[arg[2] - '1'] = v;
        }
        if (letter == 'q') s.safe_layout = true;
        if (letter == 'k') s.keep_case = true;
        if (letter == 'v') s.check_meaning = true;
      }
      // A path taken as one of the two file names is no include folder:
      // "/project/a.asm" must not set "roject/a.asm\\".
      const bool is_file_name = !fil1_flg || !fil2_flg;
      if (letter == 'p' && !(is_path && is_file_name)) {
        std::string& path = s.alt_include_path;
        path.assign(arg.substr(2));
        if (path.empty() || path.back() != '\\') path.push_back('\\');
      }
    }
    if (!fil1_flg) {
      file_in[0].assign(arg);
      fil1_flg = true;
    } else if (!fil2_flg) {
      file_in[1].assign(arg);
      fil2_flg = true;
    }
  }
  if (!fil1_flg) {
    puts_line(msgs[4]);
    usage_failure("");
  }
  if (!fil2_flg) {
    puts_line(msgs[5]);
    usage_failure("");
  }
}

}  // namespace tabulon
