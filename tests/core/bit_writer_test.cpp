#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bit_writer.h"

namespace {

using imgkit::BitOrder;
using imgkit::BitWriter;

using Codes = std::vector<std::pair<uint32_t, uint32_t>>;  // bits, count

template <BitOrder Order>
std::vector<uint8_t> written(const Codes& codes, uint32_t take_back = 0) {
  std::vector<uint8_t> buffer(64 + 8, 0xEE);
  BitWriter<Order> w(buffer.data());
  for (auto [bits, count] : codes) w.put(bits, count);
  if (take_back) w.take_back(take_back);
  w.align_to_byte();
  buffer.resize(static_cast<size_t>(w.position() - buffer.data()));
  return buffer;
}

// Codes that straddle bytes, a 32-bit code, and codes taken back across a byte boundary, in
// both orders: GIF packs from the low bit up, TIFF and fax from the top bit down.
TEST(BitWriter, PacksCodesInEitherOrder) {
  const struct {
    const char* name;
    Codes codes;
    uint32_t take_back;
    std::vector<uint8_t> msb, lsb;
  } kCases[] = {
      {"nothing", {}, 0, {}, {}},
      {"one bit, padded", {{1, 1}}, 0, {0x80}, {0x01}},
      {"nine-bit codes straddle bytes", {{0x100, 9}, {0x101, 9}}, 0, {0x80, 0x40, 0x40}, {0x00, 0x03, 0x02}},
      {"a whole 32-bit code after three bits", {{0x5, 3}, {0xDEADBEEF, 32}}, 0,
       {0xBB, 0xD5, 0xB7, 0xDD, 0xE0}, {0x7D, 0xF7, 0x6D, 0xF5, 0x06}},
      {"taken back past the last byte", {{0xFF, 8}, {0x3, 4}}, 6, {0xFC}, {0x3F}},
      {"taken back within the pending bits", {{0xF, 4}, {0x3, 2}}, 2, {0xF0}, {0x0F}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(written<BitOrder::kMsbFirst>(c.codes, c.take_back), c.msb) << c.name;
    EXPECT_EQ(written<BitOrder::kLsbFirst>(c.codes, c.take_back), c.lsb) << c.name;
  }
}

// A coder that hands out its complete bytes and starts its buffer again keeps the pending bits.
TEST(BitWriter, PendingBitsSurviveARestartOfTheBuffer) {
  std::vector<uint8_t> buffer(16, 0);
  BitWriter<BitOrder::kLsbFirst> w(buffer.data());
  w.put(0x1FF, 9);  // one byte complete, one bit pending
  ASSERT_EQ(w.position(), buffer.data() + 1);
  w.set_position(buffer.data());
  w.put(0x7F, 7);
  EXPECT_EQ(w.position(), buffer.data() + 1);
  EXPECT_EQ(buffer[0], 0xFF);
}

}  // namespace
