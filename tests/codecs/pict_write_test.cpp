// PICT writer: the pixel map and colour table it describes, row storage and byte-count sizes,
// the end of the picture, round trips at every depth, and sizes the file cannot describe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/pict/pict_packbits.h"
#include "imgkit.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::TestDib;

TestDib sample(int width, int height, int bits) {
  TestDib dib(width, height, bits);
  const int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours; ++i) dib.set_palette(i, static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs and changes on every row, so that packed rows hold both kinds of group.
      const int v = (x / 5 + y) % 3 == 0 ? y : x * 3 + y;
      dib.set(x, y, bits == 24 ? testsupport::rgb(v & 0xFF, (v * 5) & 0xFF, (x ^ y) & 0xFF) : static_cast<uint32_t>(v % colours));
    }
  }
  return dib;
}

Bytes save(const TestDib& dib) {
  int h = dib.make_handle();
  Bytes out(static_cast<size_t>(std::max(0, IMG_save_bitmap_size(h, IMG_TYPE_PICT))));
  int n = IMG_save_bitmap_mem_len(h, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_PICT);
  IMG_delete_bitmap(h);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

unsigned be16(const Bytes& b, size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); }

// Where the fields sit: the opcode after the header opcode, default highlight and clip region
// (566), the pixel map after the row bytes, the colour table of indexed maps, then the rows.
constexpr size_t kOpcode = 566;
size_t row_bytes_at(int bits) { return bits == 24 ? kOpcode + 6 : kOpcode + 2; }
size_t rows_at(int bits) { return row_bytes_at(bits) + 46 + (bits == 24 ? 0 : 8 + 8u * (1u << bits)) + 18; }

TEST(PictWrite, PixelMapRowBytesAndByteCountsFollowTheDepthAndWidth) {
  // 24-bit rows are packed as three planes of the width; the count is a word when the data
  // packed (row bytes, or three planes) exceed 250 bytes.
  struct Case {
    int bits, width;
    unsigned row_bytes;
    bool words;
  } cases[] = {{24, 100, 400, true}, {24, 70, 280, false}, {8, 250, 250, false}, {8, 252, 252, true},
               {8, 37, 38, false},   {4, 37, 20, false},   {1, 300, 38, false}, {8, 301, 302, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
    TestDib dib = sample(c.width, 4, c.bits);
    Bytes file = save(dib);
    ASSERT_GT(file.size(), rows_at(c.bits));
    EXPECT_EQ(be16(file, 522), 0x0011u);
    EXPECT_EQ(be16(file, kOpcode), c.bits == 24 ? 0x009Au : 0x0098u);
    const size_t rb = row_bytes_at(c.bits);
    EXPECT_EQ(be16(file, rb), 0x8000u | c.row_bytes);
    EXPECT_EQ(be16(file, rb + 12), c.bits == 24 ? 4u : 0u);                     // pack type
    EXPECT_EQ(be16(file, rb + 28), c.bits == 24 ? 32u : unsigned(c.bits));      // pixel size
    size_t at = rows_at(c.bits);
    const size_t data = c.bits == 24 ? 3u * c.width : c.row_bytes;
    for (int y = 0; y < 4; ++y) {
      size_t count = c.words ? be16(file, at) : file[at];
      at += c.words ? 2 : 1;
      ASSERT_LE(at + count, file.size());
      Bytes row(data);
      ASSERT_EQ(imgkit::pict_unpack(file.data() + at, count, 1, row.data(), row.size()), data);
      at += count;
      for (int x = 0; x < c.width; x += 7) {
        if (c.bits == 24) {
          uint32_t v = dib.get(x, y);
          EXPECT_EQ(row[x], v >> 16);
          EXPECT_EQ(row[2 * c.width + x], v & 0xFF);
        } else {
          int shift = 8 - c.bits - (x * c.bits) % 8;
          EXPECT_EQ(static_cast<uint32_t>(row[x * c.bits / 8] >> shift & ((1 << c.bits) - 1)), dib.get(x, y));
        }
      }
    }
    // A pad byte when the rows' length is odd, then the end of the picture.
    if ((at - rows_at(c.bits)) & 1) ++at;
    EXPECT_EQ(file.size(), at + 2);
    EXPECT_EQ(be16(file, at), 0x00FFu);
  }
}

TEST(PictWrite, ColourTableHoldsEveryEntryAsFull16BitValues) {
  // x 257, not x 256: a reader that scales 0xFF00 down takes white for 254.
  TestDib dib = sample(20, 2, 4);
  Bytes file = save(dib);
  const size_t table = row_bytes_at(4) + 46;
  EXPECT_EQ(be16(file, table + 4), 0x8000u);
  EXPECT_EQ(be16(file, table + 6), 15u);
  for (unsigned i = 0; i < 16; ++i) {
    const size_t e = table + 8 + 8 * i;
    EXPECT_EQ(be16(file, e), 0u);
    EXPECT_EQ(be16(file, e + 2), (i * 7 + 1) * 257);
    EXPECT_EQ(be16(file, e + 4), (255 - i) * 257);
    EXPECT_EQ(be16(file, e + 6), i * 3 * 257);
  }
}

TEST(PictWrite, NarrowIndexedRowsAreStoredUnpacked) {
  // Readers take rows of fewer than 8 row bytes as stored: packing them garbles the picture.
  TestDib dib = sample(5, 2, 8);
  Bytes file = save(dib);
  const size_t at = rows_at(8);
  EXPECT_EQ(be16(file, row_bytes_at(8)), 0x8006u);
  ASSERT_EQ(file.size(), at + 12 + 2);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(file[at + 6 + static_cast<size_t>(x)], dib.get(x, 1));
}

TEST(PictWrite, EveryDepthReadsBackAsItWasSaved) {
  for (int bits : {1, 4, 8, 24}) {
    for (int width : {1, 5, 37, 252, 300}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " wide");
      TestDib dib = sample(width, 3, bits);
      Bytes file = save(dib);
      int again = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
      ASSERT_GE(again, 0);
      int original = dib.make_handle();
      testsupport::Picture want, got;
      ASSERT_TRUE(testsupport::picture_of_handle(original, &want));
      ASSERT_TRUE(testsupport::picture_of_handle(again, &got));
      int32_t w = 0, h = 0, b = 0;
      IMG_bitmap_info(again, &w, &h, &b);
      EXPECT_EQ(b, bits);
      EXPECT_EQ(got.pixels, want.pixels);
      IMG_delete_bitmap(original);
      IMG_delete_bitmap(again);
    }
  }
}

int zero_rows(void*, uint8_t* buffer, int, int bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return 0;
}

TEST(PictWrite, SizesTheFieldsCannotHoldAreRefused) {
  // Row bytes have 15 bits (24-bit rows take 4 bytes a pixel, even rows round up) and frames
  // are signed 16-bit.
  struct Case {
    int bits, width, height, want;
  } cases[] = {{24, 8191, 1, 0},      {24, 8192, 1, IMG_ERR_DEPTH}, {8, 32766, 1, 0},
               {8, 32767, 1, IMG_ERR_DEPTH}, {1, 32767, 1, 0}, {1, 32768, 1, IMG_ERR_DEPTH},
               {1, 8, 32767, 0},      {1, 8, 32768, IMG_ERR_DEPTH}};
  Bytes target(1 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height));
    IMG_IMAGEHEADER header{};
    header.bmi.biSize = 40;
    header.bmi.biWidth = c.width;
    header.bmi.biHeight = c.height;
    header.bmi.biPlanes = 1;
    header.bmi.biBitCount = static_cast<uint16_t>(c.bits);
    int r = IMGLOW_save_bitmap_mem_len(target.data(), static_cast<uint32_t>(target.size()), &header.bmi, IMG_TYPE_PICT,
                                       zero_rows, nullptr);
    if (c.want == 0) {
      EXPECT_GT(r, 0);
    } else {
      EXPECT_EQ(r, c.want);
    }
  }
}

}  // namespace
