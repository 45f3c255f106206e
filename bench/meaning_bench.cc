// Time of the meaning check per byte on a file fed to it as both the input
// and the output lines, against a pass that only copies each line, as the
// check's own copy of the input line does: both figures come from the same
// run, since the machines are shared.
//
//   meaning_bench FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "meaning/meaning_check.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

template <class F>
double median_seconds(int rounds, F f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    f();
    times.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: meaning_bench FILE [ROUNDS]\n");
    return 1;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const std::vector<std::string_view> lines = split_lines(text);

  std::size_t changed = 0;
  const double check = median_seconds(rounds, [&] {
    tabulon::meaning_check c(tabulon::meaning_options{false, true});
    for (auto line : lines) {
      c.input_line(line);
      c.output_line(line);
      changed += c.finish_line() != tabulon::meaning_change::none;
    }
  });
  std::size_t sink = 0;
  std::string copy;
  const double copy_only = median_seconds(rounds, [&] {
    for (auto line : lines) {
      copy.assign(line.data(), line.size());
      sink += static_cast<unsigned char>(copy.back());
    }
  });

  const double bytes = static_cast<double>(text.size());
  std::printf("%zu bytes, %zu lines, %zu reported (must be 0)\n", text.size(), lines.size(), changed);
  std::printf("meaning check: %.3f ns/byte (%.1f ms)\n", check * 1e9 / bytes, check * 1e3);
  std::printf("copy only:     %.3f ns/byte (%.1f ms), check/copy %.1fx [%zu]\n", copy_only * 1e9 / bytes,
              copy_only * 1e3, check / copy_only, sink % 2);
  return changed == 0 ? 0 : 1;
}
