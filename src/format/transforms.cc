#include "format/transforms.h"

#include <string.h>

#include "classify/char_class.h"
#include "classify/keywords.h"
#include "format/line_buffer.h"
#include "format/output.h"
#include "run/settings.h"

namespace tabulon {
namespace {
bool space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }
}  // namespace

void strip_lead_space(std::string& line_ptr) {
  std::size_t n = 0;
  while (n < line_ptr.size() && space_byte(line_ptr[n])) ++n;
  line_ptr.erase(0, n);
}

void insert_comma_spaces(std::string& line_ptr) {
  // The end of the text is not whitespace, so a comma that ends it gets a space.
  auto needs_space = [&](std::size_t i) {
    return line_ptr[i] == ',' && (i + 1 == line_ptr.size() || !space_byte(line_ptr[i + 1]));
  };
  std::size_t i = line_ptr.find(',');
  while (i != std::string::npos && !needs_space(i)) i = line_ptr.find(',', i + 1);
  if (i == std::string::npos) return;

  std::string& out = temp_line;
  out.assign(line_ptr, 0, i);
  for (; i < line_ptr.size(); ++i) {
    out.push_back(line_ptr[i]);
    if (needs_space(i)) out.push_back(' ');
  }
  line_ptr.swap(out);
}

void decompress_tabs() {
  std::string& line = line_buff;
  std::size_t i = line.find('\t');
  if (i == std::string::npos) return;
  const std::size_t width = static_cast<std::size_t>(tab_count);
  std::string& out = temp_line;
  out.assign(line, 0, i);
  for (; i < line.size(); ++i) {
    if (line[i] == '\t') out.append(width - out.size() % width, ' ');
    else out.push_back(line[i]);
  }
  line.swap(out);
}

void force_lower(std::string& line_ptr) {
  char quote_flag = 0;
  const std::size_t n = line_ptr.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = line_ptr[i];
    if (c == ';') break;
    if (quote_flag == 0) {
      if (c == '\'' || c == '"') quote_flag = c;
    } else if (c == quote_flag) {
      if (i + 1 < n && line_ptr[i + 1] == quote_flag) ++i;  // doubled quote: still open
      else quote_flag = 0;
    }
    if (quote_flag == 0) line_ptr[i] = to_lower(c);
  }
}

void lower_first() {
  std::string& line = line_buff;
  std::size_t i = 0;
  while (i < line.size() && space_byte(line[i])) ++i;
  for (; i < line.size() && !space_byte(line[i]); ++i) line[i] = to_lower(line[i]);
}

void cap_reserved(std::string& line_ptr) { resvd_words().capitalise(line_ptr); }

void split_label() {
  std::string& line = line_buff;
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return;  // only called on label lines
  temp_line.assign(line, 0, colon + 1);
  temp_line.append("\r\n");
  write_line(temp_line);
  line.erase(0, colon + 1);
}

void write_line(const std::string& line_ptr) { output_write(line_ptr); }

}  // namespace tabulon
