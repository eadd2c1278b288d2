#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/dib.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "imgkit_platform.h"
#include "raster/bmp.h"
#include "support/test_support.h"

using namespace imgkit;
using Bytes = std::vector<uint8_t>;

namespace {

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A bitmap file as another program might write it.
struct BmpFields {
  bool file_header = true;
  uint32_t header_size = 40;  // 12: OS/2 1.x
  int32_t width = 4, height = 2;
  uint16_t bits = 8;
  uint32_t compression = 0;
  int32_t x_ppm = 0, y_ppm = 0;
  uint32_t colours_used = 0;
  std::vector<uint32_t> masks;  // at offset 40 of the header (after a 40-byte one)
  Bytes palette;                // as stored
  Bytes body;
};

Bytes bmp_bytes(const BmpFields& s) {
  Bytes h;
  if (s.header_size == 12) {
    put32(h, 12);
    put16(h, static_cast<uint32_t>(s.width));
    put16(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
  } else {
    put32(h, s.header_size);
    put32(h, static_cast<uint32_t>(s.width));
    put32(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
    put32(h, s.compression);
    put32(h, 0);
    put32(h, static_cast<uint32_t>(s.x_ppm));
    put32(h, static_cast<uint32_t>(s.y_ppm));
    put32(h, s.colours_used);
    put32(h, 0);
    for (uint32_t m : s.masks) put32(h, m);
    if (s.header_size > 40) h.resize(std::max<size_t>(h.size(), s.header_size), 0);
    if (s.header_size > 40 && h.size() > s.header_size) h.resize(s.header_size);
    if (s.header_size < 40) h.resize(s.header_size);
  }
  h.insert(h.end(), s.palette.begin(), s.palette.end());
  Bytes f;
  if (s.file_header) {
    f = {'B', 'M'};
    put32(f, static_cast<uint32_t>(14 + h.size() + s.body.size()));
    put32(f, 0);
    put32(f, static_cast<uint32_t>(14 + h.size()));
  }
  f.insert(f.end(), h.begin(), h.end());
  f.insert(f.end(), s.body.begin(), s.body.end());
  return f;
}

// Grey ramp palette entries (4 bytes, or 3 after an OS/2 header).
Bytes grey_palette(int entries, int entry_bytes = 4) {
  Bytes p;
  for (int i = 0; i < entries; ++i) {
    uint8_t v = static_cast<uint8_t>(i * 255 / std::max(1, entries - 1));
    p.insert(p.end(), {v, v, v});
    if (entry_bytes == 4) p.push_back(0);
  }
  return p;
}

// What a reader hands the line sink.
struct Recorded {
  IMG_IMAGEHEADER header{};
  std::vector<int> numbers;
  std::vector<int> byte_counts;
  std::vector<Bytes> lines;
  int fail_header = 0, fail_line_at = -1, fail_line = 0;
  bool scribble = false;  // rewrite each line after recording it, as a reducing sink does
};
int record_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* r = static_cast<Recorded*>(user);
  std::memcpy(&r->header, h, kHeaderSize + palette_size(h));
  return r->fail_header ? r->fail_header : 1;
}
int record_line(uint8_t* line, void* user, int n, int bytes) {
  auto* r = static_cast<Recorded*>(user);
  if (static_cast<int>(r->numbers.size()) == r->fail_line_at) return r->fail_line;
  r->numbers.push_back(n);
  r->byte_counts.push_back(bytes);
  uint32_t row = row_size(r->header.bmi.biWidth, r->header.bmi.biBitCount);
  r->lines.emplace_back(line, line + row);
  if (r->scribble) std::memset(line, 0xEE, row);
  return 0;
}
int record(const Bytes& file, Recorded* r) {
  return IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0,
                                          record_line, r, record_header);
}

class Bmp : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    blocks_ = testsupport::live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(slot_table_count(), 0) << "handles left behind";
    EXPECT_EQ(tracked_count(), 0);
    EXPECT_EQ(testsupport::live_blocks(), blocks_) << "blocks leaked";
  }
  static int decode(const Bytes& file, testsupport::Picture* out = nullptr) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    if (h >= 0 && out) testsupport::picture_of_handle(h, out);
    if (h >= 0) IMG_delete_bitmap(h);
    return h;
  }
  long blocks_ = 0;
};

// ---- Headers ---------------------------------------------------------------------------------

TEST_F(Bmp, BareHeaderDecodesLikeTheFileForm) {
  BmpFields s;
  s.width = 3;
  s.height = 2;
  s.palette = grey_palette(256);
  s.body = {1, 2, 3, 0, 4, 5, 6, 0};
  testsupport::Picture with_file, bare;
  ASSERT_GE(decode(bmp_bytes(s), &with_file), 0);
  s.file_header = false;
  ASSERT_GE(decode(bmp_bytes(s), &bare), 0);
  EXPECT_EQ(bare.pixels, with_file.pixels);
  EXPECT_EQ(bare.width, 3);
  EXPECT_EQ(bare.pixels[0], 4);  // the top line is the second stored row

  // A packed DIB in a global block, as the clipboard hands it over.
  void* dib = testsupport::global_copy(bmp_bytes(s));
  int h = IMG_create_handle(dib);
  testsupport::free_global(dib);
  ASSERT_GE(h, 0);
  testsupport::Picture adopted;
  testsupport::picture_of_handle(h, &adopted);
  IMG_delete_bitmap(h);
  EXPECT_EQ(adopted.pixels, with_file.pixels);
}

TEST_F(Bmp, BareOs2HeaderHasItsPaletteRightAfterTwelveBytes) {
  BmpFields s;
  s.header_size = 12;
  s.width = 2;
  s.height = 1;
  s.palette = grey_palette(256, 3);
  s.body = {0, 255, 0, 0};
  for (bool file_header : {true, false}) {
    SCOPED_TRACE(file_header);
    s.file_header = file_header;
    // Detection knows bare headers of 40 bytes only; containers call the reader directly.
    Bytes file = bmp_bytes(s);
    ScopedStream memory(stream_open_memory(file.data(), static_cast<uint32_t>(file.size())));
    Recorded r;
    ASSERT_EQ(bmp_read(0, record_line, &r, record_header, memory.fd()), 1);
    tracked_free_all();
    EXPECT_EQ(r.header.palette[255].rgbRed, 255);
    EXPECT_EQ(r.header.palette[1].rgbGreen, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0][1], 255);
  }
}

TEST_F(Bmp, WhiteBlackPaletteBecomesBlackWhiteWithInvertedBits) {
  BmpFields s;
  s.bits = 1;
  s.width = 8;
  s.height = 1;
  s.palette = {255, 255, 255, 0, 0, 0, 0, 0};
  s.body = {0xF0, 0, 0, 0};
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(s), &r), 0);
  EXPECT_EQ(r.header.palette[0].rgbRed, 0);
  EXPECT_EQ(r.header.palette[1].rgbRed, 255);
  EXPECT_EQ(r.lines[0][0], 0x0F);
}

TEST_F(Bmp, ResolutionIsConvertedFromPixelsPerMetreUnlessABareHeaderGivesDotsPerInch) {
  struct Case {
    bool file_header;
    int32_t stored, expected;
  } cases[] = {{true, 2835, 72}, {false, 72, 72}, {false, 2835, 72}, {true, 0, 0}};
  for (const Case& c : cases) {
    BmpFields s;
    s.file_header = c.file_header;
    s.bits = 24;
    s.width = s.height = 1;
    s.x_ppm = s.y_ppm = c.stored;
    s.body = {1, 2, 3, 0};
    Recorded r;
    ASSERT_EQ(record(bmp_bytes(s), &r), 0);
    EXPECT_EQ(r.header.bmi.biXPelsPerMeter, c.expected) << c.stored;
    EXPECT_EQ(r.header.bmi.biYPelsPerMeter, c.expected) << c.stored;
  }
}

TEST_F(Bmp, HeadersThatCannotBeDecodedAsWrittenAreRefused) {
  struct Case {
    const char* what;
    uint32_t header_size;
    uint16_t bits;
    uint32_t compression;
    int32_t width, height;
    int expected;
  } cases[] = {
      {"Windows 3", 40, 8, 0, 4, 2, 0},
      {"V4", 108, 8, 0, 4, 2, 0},
      {"V5", 124, 8, 0, 4, 2, 0},
      {"V3 with masks inside", 56, 8, 0, 4, 2, 0},
      {"OS/2 2.x", 64, 8, 0, 4, 2, 0},
      {"OS/2 2.x Huffman", 64, 1, 3, 4, 2, IMG_ERR_HEADER},
      {"OS/2 2.x RLE24", 64, 24, 4, 4, 2, IMG_ERR_HEADER},
      {"header too short", 8, 8, 0, 4, 2, IMG_ERR_HEADER},
      {"2 bits", 40, 2, 0, 4, 2, IMG_ERR_HEADER},
      {"0 bits", 40, 0, 0, 4, 2, IMG_ERR_HEADER},
      {"48 bits", 40, 48, 0, 4, 2, IMG_ERR_HEADER},
      {"JPEG body", 40, 24, 4, 4, 2, IMG_ERR_HEADER},
      {"PNG body", 40, 24, 5, 4, 2, IMG_ERR_HEADER},
      {"bit fields on 8 bits", 40, 8, 3, 4, 2, IMG_ERR_HEADER},
      {"zero width", 40, 8, 0, 0, 2, IMG_ERR_HEADER},
      {"negative width", 40, 8, 0, -4, 2, IMG_ERR_HEADER},
      {"zero height", 40, 8, 0, 4, 0, IMG_ERR_HEADER},
      {"INT_MIN height", 40, 8, 0, 4, INT_MIN, IMG_ERR_HEADER},
      {"top-down RLE8", 40, 8, 1, 4, -2, IMG_ERR_HEADER},
      {"top-down RLE4", 40, 4, 2, 4, -2, IMG_ERR_HEADER},
      {"a row of gigabytes", 40, 24, 0, 0x7FFFFFFF, 1, IMG_ERR_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpFields s;
    s.header_size = c.header_size;
    s.bits = c.bits;
    s.compression = c.compression;
    s.width = c.width;
    s.height = c.height;
    if (c.bits <= 8) s.palette = grey_palette(1 << c.bits);
    s.body.assign(64, 7);
    if (c.compression == 1) s.body = {4, 7, 0, 0, 4, 7, 0, 1};
    Recorded r;
    int result = record(bmp_bytes(s), &r);
    EXPECT_EQ(result, c.expected);
    if (c.expected < 0) {
      EXPECT_TRUE(r.lines.empty());
      EXPECT_EQ(r.header.bmi.biSize, 0u) << "refused only after the header went out";
    } else {
      EXPECT_EQ(r.lines.size(), 2u);
      EXPECT_EQ(r.lines[0][0], 7);
    }
  }
}

TEST_F(Bmp, ShortHeadersAndBodiesAreReadErrors) {
  BmpFields s;
  s.palette = grey_palette(256);
  s.body.assign(8, 1);
  Bytes whole = bmp_bytes(s);
  for (size_t cut : {size_t{2}, size_t{10}, size_t{20}, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_EQ(decode(part), IMG_ERR_READ);
  }
  EXPECT_GE(decode(whole), 0);
}

TEST_F(Bmp, PagesOtherThanTheFirstDoNotExist) {
  BmpFields s;
  s.palette = grey_palette(256);
  s.body.assign(8, 1);
  Bytes file = bmp_bytes(s);
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 1), IMG_ERR_PAGE);
}

// ---- Plain rows ------------------------------------------------------------------------------

TEST_F(Bmp, LineOrderFollowsTheSignOfTheHeight) {
  for (uint16_t bits : {8, 16, 24}) {
    SCOPED_TRACE(bits);
    BmpFields s;
    s.bits = bits;
    s.width = 1;
    s.height = -3;
    if (bits == 8) s.palette = grey_palette(256);
    for (uint8_t row = 0; row < 3; ++row) s.body.insert(s.body.end(), {row, row, row, 0});
    Recorded r;
    ASSERT_EQ(record(bmp_bytes(s), &r), 0);
    EXPECT_EQ(r.numbers, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.header.bmi.biHeight, 3);
    s.height = 3;
    Recorded up;
    ASSERT_EQ(record(bmp_bytes(s), &up), 0);
    EXPECT_EQ(up.numbers, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(up.lines, r.lines);  // the same stored rows, numbered the other way
  }
}

TEST_F(Bmp, SixteenAndThirtyTwoBitPixelsBecomeTwentyFourBits) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    Bytes pixel;           // one stored pixel
    uint8_t b, g, r;       // delivered
  } cases[] = {
      {"5-5-5", 16, 0, {}, {0x1F, 0x7C}, 0xF8, 0, 0xF8},
      {"5-5-5 green", 16, 0, {}, {0xE0, 0x03}, 0, 0xF8, 0},
      {"5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, 0, 0xFC, 0},
      {"32 plain", 32, 0, {}, {1, 2, 3, 4}, 1, 2, 3},
      {"32 fields", 32, 3, {0xFF, 0xFF00, 0xFF0000}, {1, 2, 3, 4}, 3, 2, 1},
      {"10-10-10", 32, 3, {0x3FF00000, 0xFFC00, 0x3FF}, {0xFF, 0x03, 0, 0}, 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t header : {40u, 124u}) {
      BmpFields s;
      s.header_size = header;
      s.bits = c.bits;
      s.compression = c.compression;
      s.masks = c.masks;
      s.width = 3;  // odd: 16-bit rows are 2 * 3 + 2 bytes
      s.height = 1;
      for (int x = 0; x < 3; ++x) s.body.insert(s.body.end(), c.pixel.begin(), c.pixel.end());
      s.body.resize((s.body.size() + 3) & ~size_t{3}, 0);
      Recorded r;
      ASSERT_EQ(record(bmp_bytes(s), &r), 0);
      EXPECT_EQ(r.header.bmi.biBitCount, 24);
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_EQ(r.byte_counts[0], 12);
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(r.lines[0][3 * x], c.b);
        EXPECT_EQ(r.lines[0][3 * x + 1], c.g);
        EXPECT_EQ(r.lines[0][3 * x + 2], c.r);
      }
    }
  }
}

TEST_F(Bmp, RowsLongerThanTheReadBlockAreReadOneAtATime) {
  BmpFields s;
  s.bits = 24;
  s.width = 4001;  // 12004 bytes a row
  s.height = 3;
  uint32_t row = row_size(s.width, 24);
  for (int y = 0; y < 3; ++y)
    for (uint32_t i = 0; i < row; ++i) s.body.push_back(static_cast<uint8_t>(i * 3 + y));
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(s), &r), 0);
  ASSERT_EQ(r.lines.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.numbers[k], 2 - k);
    EXPECT_TRUE(std::equal(r.lines[k].begin(), r.lines[k].end(), s.body.begin() + k * row));
  }
}

// ---- Run-length data -------------------------------------------------------------------------

BmpFields rle_fields(uint16_t bits, int32_t width, int32_t height, Bytes body) {
  BmpFields s;
  s.bits = bits;
  s.compression = bits == 8 ? 1 : 2;
  s.width = width;
  s.height = height;
  s.palette = grey_palette(1 << bits);
  s.body = std::move(body);
  return s;
}

TEST_F(Bmp, Rle8DeltaDeliversTheLineOncePerLineMovedDown) {
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(rle_fields(8, 4, 5, {2, 9, 0, 2, 1, 3, 1, 8, 0, 0, 0, 1})), &r), 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(r.lines[0], (Bytes{9, 9, 0, 0}));
  EXPECT_EQ(r.lines[2], (Bytes{9, 9, 0, 0}));
  EXPECT_EQ(r.lines[3], (Bytes{9, 9, 0, 8}));  // x moved right by 1 before the run
}

TEST_F(Bmp, Rle4DeltaDeliversTheLineOnceAndSkipsTheRest) {
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(rle_fields(4, 4, 5, {3, 0x12, 0, 2, 0, 3, 2, 0x77, 0, 1})), &r), 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{4, 1}));
  EXPECT_EQ(r.lines[0][0], 0x12);
  EXPECT_EQ(r.lines[0][1], 0x10);
  EXPECT_EQ(r.lines[1], (Bytes{0x12, 0x17, 0, 0}));  // a low nibble is or-ed in, x = 4 is clipped
}

TEST_F(Bmp, DeltasStopAtTheTopLine) {
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    Recorded r;
    ASSERT_EQ(record(bmp_bytes(rle_fields(bits, 4, 3, {0, 2, 0, 255, 0, 0, 0, 0})), &r), 0);
    for (int n : r.numbers) EXPECT_GE(n, 0);
  }
}

TEST_F(Bmp, RunsLiteralsAndDeltasPastTheRowAreClipped) {
  // A run of 200, a literal of 9 and a delta of 250 on a 5-pixel row.
  Bytes body = {200, 3, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 2, 250, 0, 4, 1, 0, 1};
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(rle_fields(8, 5, 3, body)), &r), 0);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], (Bytes{3, 3, 3, 3, 3, 0, 0, 0}));
  EXPECT_EQ(r.lines[1], (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(r.lines[2], (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));  // the run after the delta falls off the row

  Bytes body4 = {201, 0x45, 0, 0, 0, 11, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xB0, 0, 1};
  Recorded r4;
  ASSERT_EQ(record(bmp_bytes(rle_fields(4, 5, 2, body4)), &r4), 0);
  EXPECT_EQ(r4.lines[0], (Bytes{0x45, 0x45, 0x40, 0}));
  EXPECT_EQ(r4.lines[1], (Bytes{0x12, 0x34, 0x50, 0}));
}

TEST_F(Bmp, TruncatedRunLengthDataAreReadErrors) {
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    Bytes body = {4, 1, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 1, 1, 0, 0};
    for (size_t cut = 0; cut < body.size(); ++cut) {
      Bytes part(body.begin(), body.begin() + static_cast<long>(cut));
      EXPECT_EQ(decode(bmp_bytes(rle_fields(bits, 8, 4, part))), IMG_ERR_READ) << cut;
    }
  }
}

TEST_F(Bmp, RunLengthLinesGoOutAsCopiesTheSinkMayRewrite) {
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    // Line 1 gets a run, then a delta carries the same pixels into line 0.
    Bytes body = {4, 0x23, 0, 2, 0, 1, 0, 1};
    Recorded r;
    r.scribble = true;
    ASSERT_EQ(record(bmp_bytes(rle_fields(bits, 4, 2, body)), &r), 0);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], r.lines[1]);
  }
}

// ---- Record format ---------------------------------------------------------------------------

TEST_F(Bmp, RecordsAreDeliveredWithTheirLengthWordIntoAZeroPaddedRow) {
  BmpFields s;
  s.compression = 99;
  s.width = 8;
  s.height = 2;
  s.palette = grey_palette(256);
  s.body = {5, 0, 7, 8, 9, 3, 0, 6};
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(s), &r), 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.byte_counts, (std::vector<int>{5, 3}));
  EXPECT_EQ(r.lines[0], (Bytes{5, 0, 7, 8, 9, 0, 0, 0}));
  EXPECT_EQ(r.lines[1], (Bytes{3, 0, 6, 0, 0, 0, 0, 0}));
}

TEST_F(Bmp, RecordLengthsOutsideTwoToTheBlockAreBadHeaders) {
  for (Bytes length : {Bytes{1, 0}, Bytes{0, 0}, Bytes{0xFF, 0xFF}, Bytes{0x11, 0x27}}) {
    BmpFields s;
    s.compression = 99;
    s.width = 8;
    s.height = 1;
    s.palette = grey_palette(256);
    s.body = length;
    s.body.resize(10010, 0);
    EXPECT_EQ(decode(bmp_bytes(s)), IMG_ERR_HEADER) << int{length[0]};
  }
}

// ---- Callbacks -------------------------------------------------------------------------------

TEST_F(Bmp, CallbackErrorsComeBackUnchangedFromEveryDecoder) {
  BmpFields plain;
  plain.palette = grey_palette(256);
  plain.body.assign(8, 1);
  BmpFields records = plain;
  records.compression = 99;
  records.body = {2, 0, 2, 0};
  const BmpFields files[] = {plain, rle_fields(8, 4, 2, {0, 0, 0, 0, 0, 1}),
                           rle_fields(4, 4, 2, {0, 0, 0, 0, 0, 1}), records};
  for (const BmpFields& s : files) {
    Recorded header_fails;
    header_fails.fail_header = -5;
    EXPECT_EQ(record(bmp_bytes(s), &header_fails), -5);
    EXPECT_TRUE(header_fails.lines.empty());
    Recorded line_fails;
    line_fails.fail_line_at = 1;
    line_fails.fail_line = -6;
    EXPECT_EQ(record(bmp_bytes(s), &line_fails), -6);
    EXPECT_EQ(line_fails.lines.size(), 1u);
  }
}

// ---- Writers ---------------------------------------------------------------------------------

Bytes save(int handle, int code, int* result) {
  Bytes out(1 << 16);
  *result = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), code);
  out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
  return out;
}

uint32_t field32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST_F(Bmp, SavedFilesDecodeToTheSamePictureAtEveryDepthAndWidth) {
  for (uint16_t bits : {1, 4, 8, 24}) {
    for (int32_t width : {1, 2, 3, 5, 8, 13, 33}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
      BmpFields s;
      s.bits = bits;
      s.width = width;
      s.height = 5;
      if (bits <= 8) s.palette = grey_palette(1 << bits);
      uint32_t row = row_size(width, bits);
      for (int y = 0; y < 5; ++y)
        for (uint32_t i = 0; i < row; ++i) s.body.push_back(static_cast<uint8_t>((i / 3) * 17 + y * (i % 2)));
      testsupport::Picture original;
      int h = IMG_decompress_bitmap_mem_len(bmp_bytes(s).data(), static_cast<uint32_t>(bmp_bytes(s).size()), 0);
      ASSERT_GE(h, 0);
      testsupport::picture_of_handle(h, &original);
      for (int code : {1, 12}) {
        int result = 0;
        Bytes saved = save(h, code, &result);
        if (code == 12 && (bits == 1 || bits == 24)) {
          EXPECT_EQ(result, IMG_ERR_DEPTH);
          continue;
        }
        ASSERT_GT(result, 0) << code;
        testsupport::Picture again;
        ASSERT_GE(decode(saved, &again), 0) << code;
        EXPECT_EQ(again.pixels, original.pixels) << code;
      }
      IMG_delete_bitmap(h);
    }
  }
}

TEST_F(Bmp, WrittenHeadersGiveUncompressedSizesAndPixelsPerMetre) {
  BmpFields s;
  s.width = 6;
  s.height = 3;
  s.x_ppm = s.y_ppm = 2835;  // 72 dpi
  s.palette = grey_palette(256);
  s.body.assign(24, 5);
  Bytes file = bmp_bytes(s);
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(h, 0);
  for (int code : {1, 12}) {
    int result = 0;
    Bytes out = save(h, code, &result);
    ASSERT_GT(result, 54);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(field32(out, 2), 54u + 1024 + 8 * 3);
    EXPECT_EQ(field32(out, 10), 54u + 1024);
    EXPECT_EQ(field32(out, 14), 40u);
    EXPECT_EQ(field32(out, 30), code == 12 ? 1u : 0u);
    EXPECT_EQ(field32(out, 34), 8u * 3);
    EXPECT_EQ(field32(out, 38), 2835u);  // 72 * 39.37 + 0.5
    EXPECT_EQ(field32(out, 42), 2835u);
    if (code == 12) {
      EXPECT_EQ((Bytes{out.end() - 2, out.end()}), (Bytes{0, 1}));
    }
  }
  IMG_delete_bitmap(h);
}

int fetch_fails(void*, uint8_t*, int, int) { return -5; }
int fetch_zero(void*, uint8_t* buffer, int, int bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return 0;
}

TEST_F(Bmp, RunLengthSaveOfTwentyFourBitsWritesNothing) {
  BmpFields s;
  s.bits = 24;
  s.width = s.height = 2;
  s.body.assign(16, 9);
  Bytes file = bmp_bytes(s);
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(h, 0);
  testsupport::TempDir dir;
  EXPECT_EQ(IMG_save_bitmap(h, dir.file("out.bmp").c_str(), 12), IMG_ERR_DEPTH);
  EXPECT_TRUE(testsupport::read_file(dir.file("out.bmp")).empty());
  IMG_delete_bitmap(h);
}

TEST_F(Bmp, WriterErrors) {
  IMG_IMAGEHEADER header{};
  header_init(&header.bmi, 16, 4, 24);
  uint8_t target[4096];
  // Run-length coding holds 4 and 8 bits only, and nothing is written for the others.
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, 12, fetch_zero, nullptr), IMG_ERR_DEPTH);
  header.bmi.biBitCount = 1;
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, 12, fetch_zero, nullptr), IMG_ERR_DEPTH);
  header_init(&header.bmi, 16, 4, 8);
  for (int code : {1, 12}) {
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, code, fetch_fails, nullptr), -5);
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, 100, &header.bmi, code, fetch_zero, nullptr), IMG_ERR_WRITE);
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, 1080, &header.bmi, code, fetch_zero, nullptr), IMG_ERR_WRITE);
  }
}

// ---- Line encoders ---------------------------------------------------------------------------

TEST(BmpEncode, RunsAndLiteralsAsTheRulesGive) {
  struct Case {
    int bits;
    Bytes row;
    int32_t width;
    Bytes encoded;
  } cases[] = {
      {8, {5, 6, 7, 8, 9, 9, 9, 9}, 8, {0, 4, 5, 6, 7, 8, 4, 9, 0, 0}},
      {4, {0x11, 0x11, 0x23, 0x45}, 8, {4, 0x11, 2, 0x23, 2, 0x45, 0, 0}},
      {8, {1, 2, 3, 4, 5}, 5, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0}},  // odd literal padded
      {8, {7}, 1, {1, 7, 0, 0}},
      {4, {0x12, 0x34, 0x56, 0x78, 0x9A}, 10, {0, 10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The row in a block of exactly its size: reading past it is a sanitizer report.
    std::vector<uint8_t> row(c.row);
    Bytes out(2 * static_cast<size_t>(c.width) + 4);
    size_t n = c.bits == 8 ? bmp_encode_rle8(row.data(), c.width, out.data())
                           : bmp_encode_rle4(row.data(), c.width, out.data());
    out.resize(n);
    EXPECT_EQ(out, c.encoded);
  }
}

TEST(BmpEncode, LongRowsSplitIntoRunsAndLiteralsOfAtMost255) {
  std::vector<uint8_t> row(1000, 4);
  for (int i = 300; i < 900; ++i) row[i] = static_cast<uint8_t>(i);
  Bytes out(2 * row.size() + 4);
  size_t n = bmp_encode_rle8(row.data(), static_cast<int32_t>(row.size()), out.data());
  // Decode it back by the rules.
  Bytes decoded;
  for (size_t i = 0; i + 1 < n;) {
    uint8_t c = out[i], v = out[i + 1];
    i += 2;
    if (c) {
      decoded.insert(decoded.end(), c, v);
    } else if (v >= 3) {
      decoded.insert(decoded.end(), out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i + v));
      i += v + (v & 1);
    } else {
      EXPECT_EQ(v, 0);
      EXPECT_EQ(i, n);
    }
  }
  EXPECT_EQ(decoded, Bytes(row.begin(), row.end()));
}

}  // namespace
