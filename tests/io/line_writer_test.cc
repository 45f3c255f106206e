// The writer's buffer: lines of every length up to a few buffers, written
// one after another so that they end the buffer, run over it and are longer
// than it, come out as they went in; the short-line copy puts the bytes of
// every length it takes, read from a source of exactly that size.
#include "io/line_writer.h"

#include "base/small_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace {

using tabulon::line_writer;

TEST(line_writer_copy, short_copy_puts_every_length_it_takes) {
  for (std::size_t n = 0; n <= 80; ++n) {
    if (!tabulon::fits_8_to_64(n)) continue;
    // The source on the heap and exactly `n` bytes long, so that a read past
    // it shows under the sanitizers.
    std::unique_ptr<char[]> from(new char[n]);
    for (std::size_t i = 0; i < n; ++i) from[i] = static_cast<char>('A' + i % 26 + (i / 26) * 0x20);
    std::string to(n + line_writer::room_slack, '#');
    tabulon::copy_8_to_64(to.data(), from.get(), n);
    EXPECT_EQ(to.substr(0, n), std::string(from.get(), n)) << n << " bytes";
  }
  EXPECT_FALSE(tabulon::fits_8_to_64(0));
  EXPECT_FALSE(tabulon::fits_8_to_64(7));
  EXPECT_TRUE(tabulon::fits_8_to_64(8));
  EXPECT_TRUE(tabulon::fits_8_to_64(64));
  EXPECT_FALSE(tabulon::fits_8_to_64(65));
}

class line_writer_test : public tabulon::testing::scratch_folder {};

TEST_F(line_writer_test, lines_of_every_length_come_out_as_written) {
  const auto path = at("out.asm");
  std::mt19937 random(7);
  for (std::size_t buffer : {std::size_t{16}, std::size_t{61}, std::size_t{64}, std::size_t{100}, std::size_t{4096}}) {
    std::string want;
    {
      line_writer w;
      w.attach(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), buffer);
      ASSERT_TRUE(w.attached());
      // Each length in turn, then lengths at random, each line of its own
      // bytes, so that a byte put in the wrong place shows.
      for (std::size_t k = 0; k < 400; ++k) {
        const std::size_t n = k < 200 ? k : random() % 200;
        std::string line(n, '\0');
        for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<char>(random());
        want += line;
        EXPECT_TRUE(w.write(line));
      }
      EXPECT_TRUE(w.close());
      EXPECT_FALSE(w.ever_failed());
    }
    EXPECT_EQ(tabulon::testing::read_file(path), want) << "buffer of " << buffer;
  }
}

}  // namespace
