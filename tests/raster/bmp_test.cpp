/*
 * Checks the BMP reader on files built in memory by bmp_bytes. Some tests decode into a handle and
 * look at the picture; most go through record, whose callbacks keep the header, line numbers and
 * rows exactly as the reader delivers them. The header has to arrive before the first line,
 * because record_line takes the row length from it. The fields of Recorded also steer the
 * callbacks, making them fail at a chosen point or overwrite the row they were given.
 */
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
#include "raster/bmp_fixtures.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

// What a reader hands the line sink.
struct Recorded {
  // Starts zeroed, so a biSize still 0 after a call shows that the header callback never ran.
  IMG_IMAGEHEADER header{};
  std::vector<int> numbers;
  std::vector<int> byte_counts;
  std::vector<Bytes> lines;
  // fail_header is returned when it is not 0. fail_line is returned for the line with index
  // fail_line_at, counted in order of delivery and not by line number; -1 matches no line.
  int fail_header = 0, fail_line_at = -1, fail_line = 0;
  bool scribble = false;  // rewrite each line after recording it, as a reducing sink does
};
int record_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* r = static_cast<Recorded*>(user);
  // Copies the palette along with the header, with the length worked out from the header itself,
  // since the tests look at it after the reader has returned.
  std::memcpy(&r->header, h, kHeaderSize + palette_size(h));
  return r->fail_header ? r->fail_header : 1;
}
int record_line(uint8_t* line, void* user, int n, int bytes) {
  auto* r = static_cast<Recorded*>(user);
  // Tested before anything is stored, so after a failure the vectors hold just the lines that were
  // accepted.
  if (static_cast<int>(r->numbers.size()) == r->fail_line_at) return r->fail_line;
  r->numbers.push_back(n);
  r->byte_counts.push_back(bytes);
  // Keeps the full padded row whatever the byte count says; for records the two differ, and the
  // tests check the zeros after the data.
  uint32_t row = row_size(r->header.bmi.biWidth, r->header.bmi.biBitCount);
  r->lines.emplace_back(line, line + row);
  if (r->scribble) std::memset(line, 0xEE, row);
  return 0;
}
int record(const Bytes& file, Recorded* r) {
  return IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0,
                                          record_line, r, record_header);
}

// ---- Headers ---------------------------------------------------------------------------------

TEST_F(Bmp, BareHeaderDecodesLikeTheFileForm) {
  // The body holds two rows of three pixels, each with one padding byte. In the grey palette index
  // 4 is grey 4, so the first pixel read back is also the stored index.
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
  // The block is freed before the pixels are read, so the handle must have its own copy of the
  // DIB.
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
    // The reader is called directly here, so the test releases the tracked blocks itself; TearDown
    // expects the count to be 0.
    tracked_free_all();
    // The last entry ends 256 * 3 = 768 bytes after the header. Reading four bytes per entry, or
    // starting at another offset, would give other values here.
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
  // Entry 0 is white and entry 1 black, so 0xF0 means four black pixels, then four white ones.
  // Once the palette is swapped the same picture needs 0x0F.
  s.palette = {255, 255, 255, 0, 0, 0, 0, 0};
  s.body = {0xF0, 0, 0, 0};
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(s), &r), 0);
  EXPECT_EQ(r.header.palette[0].rgbRed, 0);
  EXPECT_EQ(r.header.palette[1].rgbRed, 255);
  EXPECT_EQ(r.lines[0][0], 0x0F);
}

// 2835 pixels per metre * 0.0254 is about 72 dots per inch. A bare header may hold either unit: 72
// is kept as it is, while 2835 is still converted. Zero stays zero.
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

// A refusal must come before the header callback, so that a sink never prepares for a picture that
// will not arrive. Two cases are about arithmetic: INT_MIN has no positive counterpart in 32 bits,
// and 0x7FFFFFFF pixels of 3 bytes make a row of about 6 GB.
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
    // The "0 bits" case asks for 1 << 0 = 1 entry, the smallest palette grey_palette is given
    // here.
    if (c.bits <= 8) s.palette = grey_palette(1 << c.bits);
    // More than the two 4-byte rows the accepted cases need, so a refusal cannot come from missing
    // pixel data.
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
  // The cuts fall right after the two signature bytes, inside the file header, inside the info
  // header (14 + 6 bytes), and one byte before the end of the pixels.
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
  // Pages count from 0, so page 1 is the second one and gets its own error code rather than a read
  // error.
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 1), IMG_ERR_PAGE);
}

// In a file the compression field is at 14 + 16 = 30, in a bare header at 16. For the 12-byte
// header, offset 30 lies in the palette, where the second grey entry puts bytes of value 1, so
// detection has to look at the header size first.
TEST_F(Bmp, RunLengthTypeOnlyForWindowsHeadersWithRunLengthCompression) {
  struct Case {
    const char* what;
    bool file_header;
    uint32_t header_size;
    uint16_t bits;
    uint32_t compression, colours_used;
    int type;
  } cases[] = {
      {"RLE8", true, 40, 8, 1, 0, IMG_TYPE_BMP_RLE},
      {"RLE4", true, 40, 4, 2, 0, IMG_TYPE_BMP_RLE},
      {"RLE8 behind a 124-byte header", true, 124, 8, 1, 0, IMG_TYPE_BMP_RLE},
      {"plain", true, 40, 8, 0, 0, IMG_TYPE_BMP},
      {"bit fields", true, 40, 16, 3, 0, IMG_TYPE_BMP},
      {"OS/2 1.x, palette where a compression would be", true, 12, 8, 0, 0, IMG_TYPE_BMP},
      {"OS/2 2.x Huffman", true, 64, 1, 3, 0, IMG_TYPE_BMP},
      {"bare RLE8", false, 40, 8, 1, 0, IMG_TYPE_BMP_RLE},
      {"bare plain with 256 colours used", false, 40, 8, 0, 256, IMG_TYPE_BMP},
  };
  for (const Case& c : cases) {
    BmpFields s;
    s.file_header = c.file_header;
    s.header_size = c.header_size;
    s.bits = c.bits;
    s.compression = c.compression;
    s.colours_used = c.colours_used;
    // Stored as 00 00 01 00 from offset 28, so the 16-bit word at offset 30 is 1, the value that
    // stands for RLE8.
    s.y_ppm = 0x10000;  // non-zero at the file header's compression offset in a bare header
    if (c.bits <= 8) s.palette = grey_palette(1 << c.bits, c.header_size == 12 ? 3 : 4);
    s.body.assign(64, 0);
    Bytes file = bmp_bytes(s);
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), c.type) << c.what;
  }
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
    // Four bytes make one full row at each of the three depths: one pixel of 1, 2 or 3 bytes plus
    // padding.
    for (uint8_t row = 0; row < 3; ++row) s.body.insert(s.body.end(), {row, row, row, 0});
    Recorded r;
    ASSERT_EQ(record(bmp_bytes(s), &r), 0);
    EXPECT_EQ(r.numbers, (std::vector<int>{0, 1, 2}));
    // The sink gets a positive height in both cases; only the line numbers tell it the direction.
    EXPECT_EQ(r.header.bmi.biHeight, 3);
    s.height = 3;
    Recorded up;
    ASSERT_EQ(record(bmp_bytes(s), &up), 0);
    EXPECT_EQ(up.numbers, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(up.lines, r.lines);  // the same stored rows, numbered the other way
  }
}

// Fields are shifted to 8 bits without filling the low bits: 0x7C1F has red and blue at 31, and 31
// << 3 is 0xF8; six bits of green give 63 << 2 = 0xFC. Wider fields lose their low bits, so 0x3FF
// >> 2 is 0xFF.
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
    // The masks start at offset 40 either way: behind a 40-byte header, but inside a 124-byte one.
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
      // Three pixels of 3 bytes are 9, rounded up to a multiple of four.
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
    // The delta asks for 255 lines in a picture of 3, and two ends of line follow. The result is
    // still 0, although the data have no end-of-bitmap code.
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

  // The literal of 11 nibbles takes 6 bytes, an even number, so no padding follows. The fifth
  // pixel is a high nibble, and the low one beside it stays 0.
  Bytes body4 = {201, 0x45, 0, 0, 0, 11, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xB0, 0, 1};
  Recorded r4;
  ASSERT_EQ(record(bmp_bytes(rle_fields(4, 5, 2, body4)), &r4), 0);
  EXPECT_EQ(r4.lines[0], (Bytes{0x45, 0x45, 0x40, 0}));
  EXPECT_EQ(r4.lines[1], (Bytes{0x12, 0x34, 0x50, 0}));
}

TEST_F(Bmp, TruncatedRunLengthDataAreReadErrors) {
  for (uint16_t bits : {8, 4}) {
    SCOPED_TRACE(bits);
    // The codes stay aligned at both depths: the literal of 5 takes 5 + 1 bytes at 8 bits and 3 +
    // 1 at 4 bits. No prefix holds an end of bitmap or fills the 4 lines, so each cut, the empty
    // body included, runs out of data.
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
  // The length word is low byte first and counts itself: 5 is two length bytes and three of data.
  // Lines are numbered from 0 upwards although the height is positive, and nothing of the first
  // record may remain behind the shorter second one.
  s.body = {5, 0, 7, 8, 9, 3, 0, 6};
  Recorded r;
  ASSERT_EQ(record(bmp_bytes(s), &r), 0);
  EXPECT_EQ(r.numbers, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.byte_counts, (std::vector<int>{5, 3}));
  EXPECT_EQ(r.lines[0], (Bytes{5, 0, 7, 8, 9, 0, 0, 0}));
  EXPECT_EQ(r.lines[1], (Bytes{3, 0, 6, 0, 0, 0, 0, 0}));
}

TEST_F(Bmp, RecordLengthsOutsideTwoToTheBlockAreBadHeaders) {
  // 1 and 0 are less than the length word itself; the others are 65535 and 0x2711 = 10001.
  for (Bytes length : {Bytes{1, 0}, Bytes{0, 0}, Bytes{0xFF, 0xFF}, Bytes{0x11, 0x27}}) {
    BmpFields s;
    s.compression = 99;
    s.width = 8;
    s.height = 1;
    s.palette = grey_palette(256);
    s.body = length;
    // Enough bytes for a record of 10001, so that length is refused for its value and not because
    // the data end early.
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
  // Each body yields two lines: plain rows, two empty run-length lines, or two records made of a
  // length word alone. The failure at index 1 therefore comes after one line has been accepted,
  // and the decoder must pass the sink's own code back.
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

}  // namespace
