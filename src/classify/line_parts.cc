#include "classify/line_parts.h"

#include "classify/char_class.h"
#include "classify/separators.h"

namespace tabulon {
namespace {

bool space(char c) { return is_space(static_cast<unsigned char>(c)); }

bool same_word(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_upper(text[i]) != upper_word[i]) return false;
  }
  return true;
}

// The start of a message: the first byte that is not whitespace after a
// first word TITLE, SUBTTL or %OUT; `text_end` if the line has none.
std::size_t message_start(std::string_view line, std::size_t text_end) {
  std::size_t first = first_non_space(line);
  std::size_t end = first;
  while (end < text_end && !space(line[end]) && line[end] != ';' && line[end] != ',') {
    // Kept text would make the first field longer than the word.
    if (line[end] == '\'' || line[end] == '"' || line[end] == '<') return text_end;
    ++end;
  }
  std::string_view word = line.substr(first, end - first);
  if (!same_word(word, "TITLE") && !same_word(word, "SUBTTL") && !same_word(word, "%OUT")) return text_end;
  while (end < text_end && space(line[end])) ++end;
  return end;
}

}  // namespace

std::size_t first_non_space(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && space(line[i])) ++i;
  return i;
}

std::size_t line_end_length(std::string_view line) {
  const std::size_t n = line.size();
  if (n == 0 || line[n - 1] != '\n') return 0;
  return n >= 2 && line[n - 2] == '\r' ? 2 : 1;
}

bool is_safe_separator(char c) { return is_separator(c) || c == ';' || c == ',' || c == '\v' || c == '\f'; }

void read_parts(std::string_view line, line_parts& parts) {
  const std::size_t n = line.size();
  const std::size_t text_end = n - line_end_length(line);
  parts.of.assign(n, part::code);
  parts.text_end = text_end;
  parts.comment = text_end;
  for (std::size_t i = text_end; i < n; ++i) parts.of[i] = part::line_end;

  const std::size_t message = message_start(line, text_end);
  for (std::size_t i = message; i < text_end; ++i) parts.of[i] = part::message;

  for (std::size_t i = 0; i < message; ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      // A doubled quote stays inside; an open quote ends with the text.
      std::size_t j = i + 1;
      for (; j < message; ++j) {
        if (line[j] != c) continue;
        if (j + 1 < message && line[j + 1] == c) {
          ++j;
          continue;
        }
        break;
      }
      const std::size_t end = j < message ? j + 1 : message;
      for (std::size_t k = i; k < end; ++k) parts.of[k] = part::quoted;
      i = end - 1;
    } else if (c == '<') {
      // Inside, "!" takes the next byte as it is; quotes and ";" are text.
      int depth = 0;
      std::size_t j = i;
      for (; j < message; ++j) {
        if (line[j] == '!') {
          if (j + 1 < message) ++j;
        } else if (line[j] == '<') {
          ++depth;
        } else if (line[j] == '>' && --depth == 0) {
          break;
        }
      }
      const std::size_t end = j < message ? j + 1 : message;
      for (std::size_t k = i; k < end; ++k) parts.of[k] = part::bracketed;
      i = end - 1;
    } else if (c == ';') {
      parts.comment = i;
      for (std::size_t k = i; k < text_end; ++k) parts.of[k] = part::comment;
      break;
    }
  }
}

std::size_t first_field_end(std::string_view line, const line_parts& parts, std::size_t first) {
  std::size_t i = first;
  for (; i < parts.comment; ++i) {
    if (parts.kept(i)) continue;
    if (space(line[i]) || line[i] == ',') break;
  }
  return i;
}

void code_for_matching(std::string_view line, const line_parts& parts, std::string& out) {
  const std::size_t end = parts.comment;
  out.resize(end);
  for (std::size_t i = 0; i < end; ++i) {
    const char c = line[i];
    switch (parts.of[i]) {
      case part::code:
      case part::line_end:
        out[i] = c == ',' || c == '\v' || c == '\f' ? ' ' : c;
        break;
      case part::bracketed:
        // Its "<" and ">" stay separators for the words around it.
        out[i] = (c == '<' && (i == 0 || parts.of[i - 1] != part::bracketed)) ||
                         (c == '>' && (i + 1 == line.size() || parts.of[i + 1] != part::bracketed))
                     ? c
                     : '\x01';
        break;
      case part::message:
        // The message ends the word before it (TITLE;x is a title).
        out[i] = i > 0 && parts.of[i - 1] != part::message ? ' ' : '\x01';
        break;
      default:
        out[i] = '\x01';
        break;
    }
  }
  if (end < parts.text_end) out.push_back(' ');
  else out.append(line.substr(parts.text_end));
}

}  // namespace tabulon
