#include "run/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tabulon {
namespace {

constexpr long context_lines = 3;
// Beyond this many differences the search for the shortest edit stops and
// the rest is written as one block of removed and added lines: still a
// correct diff, and time and memory stay small on a file that changed
// everywhere.
constexpr long max_edit_cost = 1000;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class edit : char { same, removed, added };

// The shortest edit script (Myers) from a to b over line numbers, with
// lines compared as interned integers.
std::vector<edit> edit_script(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  long prefix = 0;
  while (prefix < n && prefix < m && a[prefix] == b[prefix]) ++prefix;
  long suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && a[n - 1 - suffix] == b[m - 1 - suffix]) ++suffix;
  const long an = n - prefix - suffix, bn = m - prefix - suffix;
  auto A = [&](long i) { return a[prefix + i]; };
  auto B = [&](long j) { return b[prefix + j]; };

  std::vector<edit> middle;
  const long max_d = std::min(an + bn, max_edit_cost);
  const long offset = max_d + 1;
  std::vector<std::int32_t> v(static_cast<std::size_t>(2 * offset + 1), 0);
  std::vector<std::vector<std::int32_t>> trace;
  long found_d = -1;
  for (long d = 0; d <= max_d && found_d < 0; ++d) {
    for (long k = -d; k <= d; k += 2) {
      long x =
          (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < an && y < bn && A(x) == B(y)) ++x, ++y;
      v[offset + k] = x;
      if (x >= an && y >= bn) {
        found_d = d;
        break;
      }
    }
    trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
  }
  if (found_d < 0) {
    middle.assign(static_cast<std::size_t>(an), edit::removed);
    middle.insert(middle.end(), static_cast<std::size_t>(bn), edit::added);
  } else {
    // Walk back through the saved frontiers.
    long x = an, y = bn;
    for (long d = found_d; d > 0; --d) {
      const std::vector<std::int32_t>& prev = trace[static_cast<std::size_t>(d - 1)];
      auto at = [&](long k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
      const long k = x - y;
      const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
      const long prev_k = down ? k + 1 : k - 1;
      const long prev_x = at(prev_k), prev_y = prev_x - prev_k;
      while (x > prev_x + (down ? 0 : 1) && y > prev_y + (down ? 1 : 0)) {
        middle.push_back(edit::same);
        --x, --y;
      }
      middle.push_back(down ? edit::added : edit::removed);
      x = prev_x, y = prev_y;
    }
    while (x > 0 && y > 0) {
      middle.push_back(edit::same);
      --x, --y;
    }
    std::reverse(middle.begin(), middle.end());
  }
  std::vector<edit> script(static_cast<std::size_t>(prefix), edit::same);
  script.insert(script.end(), middle.begin(), middle.end());
  script.insert(script.end(), static_cast<std::size_t>(suffix), edit::same);
  return script;
}

void append_range(std::string& out, char sign, long start, long count) {
  out.push_back(sign);
  // An empty range is named by the line before it.
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out.push_back(',');
    out += std::to_string(count);
  }
}

void append_line(std::string& out, char sign, std::string_view line) {
  out.push_back(sign);
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// A name as the header carries it. patch ends a plain name at the first
// space or tab, so a name holding either, a control byte, or beginning
// with a quote, is written in double quotes with C escapes, which patch
// reads back.
void append_header_name(std::string& out, std::string_view name) {
  const bool plain = !name.empty() && name[0] != '"' && std::none_of(name.begin(), name.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7f;
  });
  if (plain) {
    out.append(name);
    return;
  }
  out += '"';
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < ' ' || u == 0x7f) {
          out += '\\';
          out += static_cast<char>('0' + (u >> 6));
          out += static_cast<char>('0' + ((u >> 3) & 7));
          out += static_cast<char>('0' + (u & 7));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view name) {
  if (before == after) return {};
  const std::vector<std::string_view> a = split_lines(before), b = split_lines(after);
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view l : lines)
      out.push_back(ids.emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  const std::vector<std::uint32_t> ia = intern(a), ib = intern(b);
  const std::vector<edit> script = edit_script(ia, ib);

  std::string out;
  out += "--- ";
  append_header_name(out, name);
  out += "\n+++ ";
  append_header_name(out, name);
  out += "\n";
  // Positions in the script, and the lines of a and b before each.
  const long total = static_cast<long>(script.size());
  std::vector<long> a_at(static_cast<std::size_t>(total) + 1), b_at(static_cast<std::size_t>(total) + 1);
  for (long i = 0, x = 0, y = 0; i <= total; ++i) {
    a_at[static_cast<std::size_t>(i)] = x;
    b_at[static_cast<std::size_t>(i)] = y;
    if (i == total) break;
    if (script[static_cast<std::size_t>(i)] != edit::added) ++x;
    if (script[static_cast<std::size_t>(i)] != edit::removed) ++y;
  }
  auto changed = [&](long i) { return script[static_cast<std::size_t>(i)] != edit::same; };
  long i = 0;
  while (i < total) {
    if (!changed(i)) {
      ++i;
      continue;
    }
    // A hunk: from context before the first change to context after the
    // last change that lies within twice the context of the next.
    const long start = std::max(0L, i - context_lines);
    long end = i;
    for (;;) {
      while (end < total && changed(end)) ++end;
      long next = end;
      while (next < total && !changed(next)) ++next;
      if (next < total && next - end <= 2 * context_lines) {
        end = next;
        continue;
      }
      end = std::min(total, end + context_lines);
      break;
    }
    const long a0 = a_at[static_cast<std::size_t>(start)], b0 = b_at[static_cast<std::size_t>(start)];
    out += "@@ ";
    append_range(out, '-', a0, a_at[static_cast<std::size_t>(end)] - a0);
    out.push_back(' ');
    append_range(out, '+', b0, b_at[static_cast<std::size_t>(end)] - b0);
    out += " @@\n";
    for (long j = start; j < end; ++j) {
      const long x = a_at[static_cast<std::size_t>(j)], y = b_at[static_cast<std::size_t>(j)];
      switch (script[static_cast<std::size_t>(j)]) {
        case edit::same: append_line(out, ' ', a[static_cast<std::size_t>(x)]); break;
        case edit::removed: append_line(out, '-', a[static_cast<std::size_t>(x)]); break;
        case edit::added: append_line(out, '+', b[static_cast<std::size_t>(y)]); break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace tabulon
