#include "run/command_line.h"

#include "base/messages.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "run/slash_options.h"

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
    // Every argument is tested for options, also the two file names; but
    // a path taken as one of the names is no include folder: "/project/a.asm"
    // must not set "roject/a.asm\\".
    const bool is_path = arg.size() >= 2 && arg[0] == '/' && arg.find('/', 1) != std::string_view::npos;
    const bool is_file_name = !fil1_flg || !fil2_flg;
    if (!(is_path && is_file_name)) {
      if (std::optional<std::string_view> refused = apply_slash_option(arg, s)) usage_failure(*refused);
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
