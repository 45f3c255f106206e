// A batch holds records of any length, with or without a label, written
// whole or in place: each is read back as it was written, in order, and
// the batch grows past its first size without losing what it holds.
#include "run/batch_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulon {
namespace {

struct record {
  int type;
  std::string label;
  std::string text;
  bool in_place;
};

TEST(line_batch, records_come_back_as_written) {
  std::vector<record> records;
  // Lengths around the one- and two-byte lengths, and past the batch's
  // first size; NUL bytes and bytes over 0x7F in the text.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 300u, 16383u, 70000u}) {
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 37);
    const int type = static_cast<int>(length % 256);
    records.push_back({type, "", text, false});
    records.push_back({type ^ 0x80, "lbl:\r\n", text, false});
    if (length < line_batch::direct_room_limit) records.push_back({type, "", text, true});
  }
  line_batch batch;
  for (int round = 0; round < 2; ++round) {
    batch.clear();
    for (const record& r : records) {
      if (r.in_place) {
        // Room to spare, written over past the text.
        char* at = batch.begin_direct(r.type, r.text.size() + 8);
        std::fill(at, at + r.text.size() + 8 + 16, '#');
        std::copy(r.text.begin(), r.text.end(), at);
        batch.end_direct(r.text.size());
      } else if (r.label.empty()) {
        batch.append(r.type, r.text);
      } else {
        batch.append(r.type, r.label, r.text);
      }
    }
    ASSERT_EQ(batch.lines, records.size());
    std::size_t offset = 0;
    for (const record& r : records) {
      int type = -1;
      std::string_view label, text;
      offset = batch.view(offset, type, label, text);
      EXPECT_EQ(type, r.type & 0xFF);
      EXPECT_EQ(label, r.label);
      EXPECT_EQ(text, r.text) << r.text.size() << " bytes" << (r.in_place ? ", in place" : "");
    }
    EXPECT_EQ(offset, batch.size());
  }
}

}  // namespace
}  // namespace tabulon
