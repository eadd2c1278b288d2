// PICT row packing: units of one, two and three bytes, counts that end inside a group, output
// bounded by the row, and the packer's choice between runs and literal groups.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/pict/pict_packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PictPackBits, UnpacksUnitsAndStopsAtTheCountOrTheRow) {
  struct Case {
    const char* what;
    Bytes packed;
    size_t unit, capacity;
    Bytes want;        // what lands in the row
    size_t described;  // what the data describe
  } cases[] = {
      {"literal and run of bytes", {0x01, 7, 8, 0xFE, 9}, 1, 16, {7, 8, 9, 9, 9}, 5},
      {"128 is no operation", {0x80, 0x00, 5}, 1, 16, {5}, 1},
      {"runs of 16-bit pixels", {0xFF, 0x12, 0x34, 0x00, 0xAB, 0xCD}, 2, 16, {0x12, 0x34, 0x12, 0x34, 0xAB, 0xCD}, 6},
      {"literal of 24-bit pixels", {0x01, 1, 2, 3, 4, 5, 6}, 3, 16, {1, 2, 3, 4, 5, 6}, 6},
      {"literal cut by the count", {0x04, 1, 2}, 1, 16, {1, 2}, 2},
      {"run unit cut by the count", {0x00, 1, 2, 0xFE, 3}, 2, 16, {1, 2}, 2},
      {"longest run", {0x81, 3}, 1, 200, Bytes(128, 3), 128},
      {"run past the row", {0x81, 3}, 1, 5, Bytes(5, 3), 128},
      {"literal past the row", {0x05, 1, 2, 3, 4, 5, 6}, 1, 4, {1, 2, 3, 4}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes row(c.capacity, 0);
    size_t described = imgkit::pict_unpack(c.packed.data(), c.packed.size(), c.unit, row.data(), row.size());
    EXPECT_EQ(described, c.described);
    Bytes got(row.begin(), row.begin() + static_cast<long>(std::min(described, row.size())));
    EXPECT_EQ(got, c.want);
  }
}

Bytes pack(const Bytes& row) {
  Bytes out(imgkit::pict_pack_bound(row.size()) + 16, 0xEE);
  size_t n = imgkit::pict_pack(row.data(), row.size(), out.data());
  EXPECT_LE(n, imgkit::pict_pack_bound(row.size()));
  out.resize(n);
  return out;
}

TEST(PictPackBits, PacksRunsOfThreeAndKeepsShortTailsLiteral) {
  struct Case {
    const char* what;
    Bytes row, want;
  } cases[] = {
      {"run of three between literals", {1, 2, 5, 5, 5, 3, 4, 6}, {0x01, 1, 2, 0xFE, 5, 0x02, 3, 4, 6}},
      {"pairs stay literal", {1, 1, 2, 2, 3, 3}, {0x05, 1, 1, 2, 2, 3, 3}},
      // Fewer than four bytes left: no run even when they are equal.
      {"three equal bytes at the end", {1, 2, 3, 4, 9, 9, 9}, {0x06, 1, 2, 3, 4, 9, 9, 9}},
      {"four equal bytes at the end", {1, 9, 9, 9, 9}, {0x00, 1, 0xFD, 9}},
      {"runs stop at 127", Bytes(130, 7), {0x82, 7, 0x02, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pack(c.row), c.want);
  }
  // Literal groups stop at 127 bytes too, and whatever is packed unpacks to itself.
  Bytes ramp(300);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7 + (i % 5 == 0 ? 0 : i / 3));
  Bytes out = pack(ramp);
  EXPECT_EQ(out[0], 126);
  Bytes back(ramp.size());
  EXPECT_EQ(imgkit::pict_unpack(out.data(), out.size(), 1, back.data(), back.size()), ramp.size());
  EXPECT_EQ(back, ramp);
  // The bound holds for the worst rows: literals cut by runs of three, and no runs at all.
  for (const Bytes& worst : {Bytes{1, 2, 3, 3, 3, 4, 5, 6, 6, 6, 7, 8, 9, 9, 9, 1, 2}, Bytes(ramp.begin(), ramp.begin() + 254)}) {
    pack(worst);
  }
}

}  // namespace
