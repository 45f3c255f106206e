/*
 * Reads include files for the names they define, following nested includes depth first: an include
 * line is read to its end before the next line of the file that holds it. Names go to the table
 * shared by the whole run. The chain of files being read, also shared, gains an entry before a
 * file's lines are read and loses it after them, which is how a file that includes itself is
 * noticed.
 */
#include "equates/include_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/classifier.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "equates/include_lookup.h"
#include "io/buffer_size.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "io/line_reader.h"

namespace tabulon {
namespace {

// Include files are small; a smaller buffer keeps a deep chain cheap.
constexpr std::size_t include_buffer_size = io_buffer_bytes / 2;

// The second field of the line: "  INCLUDE defs.inc ; x" gives "defs.inc". A line of one word
// gives an empty name.
std::string include_name(const std::string& line) {
  auto space = [&](std::size_t i) { return is_space(static_cast<unsigned char>(line[i])); };
  std::size_t i = 0, n = line.size();
  while (i < n && space(i)) ++i;
  while (i < n && !space(i)) ++i;
  while (i < n && space(i)) ++i;
  std::size_t end = i;
  while (end < n && !space(end)) ++end;
  return line.substr(i, end - i);
}

[[noreturn]] void fail_with(const std::string& name, std::string_view message) {
  const equates_state& e = equates_now();
  if (e.diagnostics) {
    *e.diagnostics += e.diagnostic_name + ":" + std::to_string(e.line_number) + ": " + name;
    // The last byte of `message` is left out, and the newline added here ends the report.
    e.diagnostics->append(message.substr(0, message.size() - 1)).push_back('\n');
  }
  fail_naming(name, message);
}

// In the file form a missing or self-including file is reported and the
// run goes on without its names.
bool warned(const std::string& name, std::string_view what) {
  const equates_state& e = equates_now();
  // False tells the caller that nothing was reported and that it has to end the run itself.
  if (!settings().lenient_includes || !e.diagnostics) return false;
  *e.diagnostics += e.diagnostic_name + ":" + std::to_string(e.line_number) + ": warning: include file " + name;
  e.diagnostics->append(what).push_back('\n');
  return true;
}

// What a line of an include file gives under the safe layout: a label's
// rest is a line of its own here too.
void scan_line_safe(int type, std::string& line, line_parts& parts, comment_block& block, int& included_equates) {
  if (type == comment_block_line) return;
  if (type == label_with_mnemonic) {
    // In "L1: NAME EQU 5" the part after the colon is classified and scanned again. It is shorter
    // than `line`, so the recursion ends.
    const std::size_t colon = first_colon(line, parts, first_non_space(line));
    std::string rest = line.substr(colon + 1);
    // From here on `parts` describes `rest` and no longer `line`.
    read_parts(rest, parts);
    const comment_opening opening = opens_comment_block(rest, parts);
    if (opening.opens) {
      // A block whose delimiter comes again in `rest` is closed already, and `block` stays as it
      // was. Otherwise the lines that follow belong to it.
      if (rest.find(opening.delimiter, opening.at + 1) == std::string::npos) block = {opening.delimiter, true};
      classify_now().continued_line_flag = 0;
      return;
    }
    const int rest_type = classify_line_safe(rest, parts, true);
    scan_line_safe(rest_type, rest, parts, block, included_equates);
    return;
  }
  record_macro(line, parts);
  if (type == equate_line) {
    load_equate(line);
    ++included_equates;
  } else if (type == include_statement) {
    load_include_file(line);
  }
}

}  // namespace

void include_chain_push(dev_t device, ino_t inode) { equates_now().reading_chain.emplace_back(device, inode); }

void load_include_file(std::string& line) {
  // Copied out first, since `line` becomes the read buffer below.
  const std::string name = include_name(line);
  int fd = open_include_file(name, settings().alt_include_path, settings().include_folder);
  if (fd < 0) {
    if (warned(name, " not found")) return;
    fail_with(name, file_not_found);
  }
  line_reader include_file(fd, include_buffer_size);

  struct stat st;
  if (fstat(fd, &st) != 0) fail_with(name, file_read_error);
  auto id = std::make_pair(st.st_dev, st.st_ino);
  std::vector<std::pair<dev_t, ino_t>>& reading_chain = equates_now().reading_chain;
  // Device and inode find the same file under another spelling or through a link. Only files still
  // being read are in the chain, so a file included twice in a row is read twice.
  if (std::find(reading_chain.begin(), reading_chain.end(), id) != reading_chain.end()) {
    if (warned(name, " includes itself")) return;
    fail_with(name, includes_itself);
  }
  reading_chain.push_back(id);

  console_write("\nReading include file ");
  console_write(name);
  console_write('\n');

  int included_equates = 0;
  const bool safe = settings().safe_layout;
  line_parts parts;
  // Local to this call, so a comment block left open at the end of a file does not reach into the
  // file that included it.
  comment_block block;
  for (;;) {
    read_result got = include_file.read_line(line);
    if (got == read_result::end_of_file) break;
    // A read error ends the run even where a missing file is only warned about.
    if (got == read_result::error) fail_with(name, file_read_error);
    int line_type_returned = safe ? classify_in_file_safe(line, block, parts) : classify_line(line);
    // Traced before the scan, as a nested include overwrites `line`.
    if (settings().debug) console_trace(line_type_description(line_type_returned), line, true);
    if (safe) {
      scan_line_safe(line_type_returned, line, parts, block, included_equates);
    } else if (line_type_returned == equate_line) {
      load_equate(line);
      ++included_equates;
    } else if (line_type_returned == include_statement) {
      load_include_file(line);
    }
    console_progress_dot();
  }
  reading_chain.pop_back();
  // The count is this file's alone; nested files print their own.
  console_printf("\nEquates processed in included file = %d\n", included_equates);
}

}  // namespace tabulon
