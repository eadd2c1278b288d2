// Metafile rules no other program's file reaches: where each record keeps its bitmap, the
// run-length and row codes at the edges of the image, hostile headers and record sizes, and
// the writers' layouts and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/writer_image.h"
#include "support/decoder_checks.h"
#include "support/metafile_builder.h"
#include "support/test_support.h"

namespace {

using metafile::Bytes;
using Rows = std::vector<std::vector<int>>;  // palette indices, top row first

// Spreads 1 << bits greys evenly over 0 to 255: the step is 255 at 1 bit, 17 at 4 bits and 1 at 8
// bits, all exact divisions. Multiplying by 0x010101 puts the same value in all three channels.
// decode_indices divides by the same step, so the two formulas must change together.
std::vector<uint32_t> grey_ramp(int bits) {
  std::vector<uint32_t> p;
  const int n = 1 << bits, step = 255 / (n - 1);
  for (int i = 0; i < n; ++i) p.push_back(static_cast<uint32_t>(i * step) * 0x010101u);
  return p;
}

// Decodes and maps each pixel back to its grey-ramp index; the status (0 or the error).
int decode_indices(const Bytes& file, int bits, Rows* rows = nullptr) {
  // A negative result is the decoder's error and goes back unchanged, so a test can compare it
  // with an IMG_ERR code. Anything else is a handle, which is deleted here once the picture has
  // been taken from it.
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return h;
  testsupport::Picture p;
  bool ok = testsupport::picture_of_handle(h, &p);
  IMG_delete_bitmap(h);
  // -100 marks a file that decoded but gave no picture. On this path, as on a decoder error, *rows
  // keeps what it held before.
  if (!ok) return -100;
  if (rows) {
    const int step = 255 / ((1 << bits) - 1);
    rows->assign(static_cast<size_t>(p.height), std::vector<int>(static_cast<size_t>(p.width)));
    // Pixels are three bytes each with no padding between rows. Reading only the first byte is
    // enough because a ramp entry has equal channels: at 4 bits a grey of 187 is index 187 / 17 =
    // 11.
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) (*rows)[y][x] = p.pixels[3 * (static_cast<size_t>(y) * p.width + x)] / step;
  }
  return 0;
}

// Compression 1 is RLE8 and 2 is RLE4, so bits has to be 8 or 4. The caller puts the end-of-line
// and end-of-bitmap codes into data, which lets a case leave them out.
Bytes rle_wmf(int bits, int width, int height, const Bytes& data) {
  metafile::Dib d;
  d.width = width;
  d.height = height;
  d.bits = bits;
  d.compression = bits == 8 ? 1 : 2;
  d.palette = grey_ramp(bits);
  d.data = data;
  return metafile::wmf_with_bitmap(0x0F43, metafile::dib_bytes(d), width, height);
}

// ---- WMF -----------------------------------------------------------------------------------

TEST(Wmf, EveryBitmapRecordKindKeepsItsBitmapWhereTheRecordSays) {
  // Each row of three 8-bit pixels carries one zero byte to reach a multiple of four. As the rows
  // are stored bottom up, 4, 5, 6 has to come out on top.
  metafile::Dib d;
  d.width = 3;
  d.height = 2;
  d.palette = grey_ramp(8);
  d.data = {1, 2, 3, 0, 4, 5, 6, 0};  // bottom row first
  const Bytes dib = metafile::dib_bytes(d);
  for (int function : {0x0940, 0x0D33, 0x0F43, 0x0B41, 0x0922}) {
    for (bool placeable : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << function << (placeable ? " placeable" : ""));
      // A setup record stands ahead of the bitmap, so the reader has to step over one record
      // before it finds the picture.
      Bytes file = metafile::wmf_file({metafile::wmf_record(0x0103, {1, 0}),
                                       metafile::wmf_bitmap_record(function, dib, 3, 2)},
                                      placeable, 3, 2);
      EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_WMF);
      Rows rows;
      EXPECT_EQ(decode_indices(file, 8, &rows), 0);
      EXPECT_EQ(rows, (Rows{{4, 5, 6}, {1, 2, 3}}));
    }
  }
}

TEST(Wmf, ShortBitmapRecordsArePassedOverAndUsedColoursPlaceTheRows) {
  // A pattern fill drawn by the DIB bit-block function holds no bitmap; the stretch-DIB after
  // it does, with a palette of two entries (the used-colour count) before its rows.
  metafile::Dib d;
  d.width = 2;
  d.height = 1;
  // The pixels still take a byte each. A reader that assumed 256 palette entries would look for
  // the row 254 * 4 = 1016 bytes too far on.
  d.colours_used = 2;
  d.palette = {0x000000, 0xFFFFFF};
  d.data = {1, 0, 0, 0};
  // Sixteen bytes of parameters cannot hold even a 40-byte bitmap header, so this record has to be
  // skipped without failing the file.
  Bytes pattern(16, 0);
  Bytes file = metafile::wmf_file({metafile::wmf_record(0x0940, pattern),
                                   metafile::wmf_bitmap_record(0x0F43, metafile::dib_bytes(d), 2, 1)},
                                  true, 2, 1);
  Rows rows;
  // The 1 selects the scale for mapping colours back, not the depth of the bitmap: white is 255 /
  // 255 = index 1.
  ASSERT_EQ(decode_indices(file, 1, &rows), 0);
  EXPECT_EQ(rows, (Rows{{1, 0}}));
}

TEST(Wmf, TopDownPlainBitmapsDeliverTheirFirstRowAtTheTop) {
  metafile::Dib d;
  d.width = 1;
  // A negative height means the rows are stored top first, so 7 stays above 9. The record around
  // the bitmap still gets the positive height 2.
  d.height = -2;
  d.palette = grey_ramp(8);
  d.data = {7, 0, 0, 0, 9, 0, 0, 0};
  Rows rows;
  ASSERT_EQ(decode_indices(metafile::wmf_with_bitmap(0x0F43, metafile::dib_bytes(d), 1, 2), 8, &rows), 0);
  EXPECT_EQ(rows, (Rows{{7}, {9}}));
}

TEST(Wmf, BitmapsWeCannotReadAndBrokenRecordWalksAreRefused) {
  // Each entry breaks one rule of the bitmap header, so a case that starts to decode points to the
  // check that was lost.
  struct Case {
    const char* what;
    int bits;
    uint32_t compression, header_size;
    int height;
    int want;
  } bitmaps[] = {
      {"16 bits", 16, 0, 40, 1, IMG_ERR_HEADER},
      {"32 bits", 32, 0, 40, 1, IMG_ERR_HEADER},
      {"2 bits", 2, 0, 40, 1, IMG_ERR_HEADER},
      {"an OS/2 header size", 8, 0, 12, 1, IMG_ERR_HEADER},
      {"a version 5 header size", 8, 0, 124, 1, IMG_ERR_HEADER},
      {"bit fields", 8, 3, 40, 1, IMG_ERR_HEADER},
      {"RLE8 at 4 bits", 4, 1, 40, 1, IMG_ERR_HEADER},
      {"RLE4 at 8 bits", 8, 2, 40, 1, IMG_ERR_HEADER},
      {"run-length rows stored top-down", 8, 1, 40, -1, IMG_ERR_HEADER},
      {"no rows", 8, 0, 40, 0, IMG_ERR_HEADER},
  };
  for (const Case& c : bitmaps) {
    SCOPED_TRACE(c.what);
    metafile::Dib d;
    d.bits = c.bits;
    d.height = c.height;
    d.compression = c.compression;
    d.header_size = c.header_size;
    d.data = Bytes(64, 0);
    Bytes file = metafile::wmf_with_bitmap(0x0F43, metafile::dib_bytes(d), 1, 1);
    EXPECT_EQ(decode_indices(file, 8), c.want);
  }

  metafile::Dib d;
  d.palette = grey_ramp(8);
  d.data = {5, 0, 0, 0};
  const Bytes bitmap = metafile::wmf_bitmap_record(0x0F43, metafile::dib_bytes(d), 1, 1);
  // Overwrites the size field of a valid setup record, a little-endian count of 16-bit words. The
  // record really is 8 bytes long, so 4 is the true size and any other value is a lie.
  auto with_size = [](uint32_t words) {
    Bytes r = metafile::wmf_record(0x0103, {1, 0});
    r[0] = static_cast<uint8_t>(words);
    r[1] = static_cast<uint8_t>(words >> 8);
    r[2] = static_cast<uint8_t>(words >> 16);
    r[3] = static_cast<uint8_t>(words >> 24);
    return r;
  };
  // A readable bitmap follows each bad record, so success would mean that the walk had gone on
  // past it. 0x80000000 words are 0x100000000 bytes, which is 0 in 32 bits, and a size of 0 would
  // never move the walk forward. The last two entries are the controls: the same setup record with
  // its true size, without and with a bitmap behind it.
  struct Walk {
    const char* what;
    std::vector<Bytes> records;
    int want;
  } walks[] = {
      {"a record of size 0", {with_size(0), bitmap}, IMG_ERR_DEVICE},
      {"a size whose byte count wraps 32 bits", {with_size(0x80000000u), bitmap}, IMG_ERR_DEVICE},
      {"a size past the end of the file", {with_size(0x00100000u), bitmap}, IMG_ERR_DEVICE},
      {"only setup records", {with_size(4)}, IMG_ERR_DEVICE},
      {"the bitmap after them", {with_size(4), bitmap}, 0},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(decode_indices(metafile::wmf_file(w.records, true, 1, 1), 8), w.want);
  }
  // The end record ends the walk: a bitmap behind it is not the metafile's.
  Bytes after_end = metafile::wmf_file({}, true, 1, 1);
  after_end.insert(after_end.end(), bitmap.begin(), bitmap.end());
  EXPECT_EQ(decode_indices(after_end, 8), IMG_ERR_DEVICE);
}

// The codes fill rows from the bottom up, while the expected rows are listed top first. In the
// first delta case 2, 1 draws two pixels, then 0, 2, 1, 2 moves one pixel right and two rows up,
// and 1, 5 draws at x = 3. The row reached shows 1, 1, 0, 5: it keeps the pixels of the row that
// was left, while the row passed over stays black.
TEST(Wmf, RunLengthRowsStayInsideTheImage) {
  struct Case {
    const char* what;
    int bits, width, height;
    Bytes data;
    int want;
    Rows rows;
  } cases[] = {
      {"runs and an end of line per row", 8, 4, 3,
       {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 4, 5, 0, 1}, 0, {{5, 5, 5, 5}, {2, 2, 3, 3}, {1, 1, 1, 1}}},
      {"a full row goes out without its end of line", 8, 4, 3,
       {4, 1, 4, 2, 4, 3}, 0, {{3, 3, 3, 3}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
      {"a run past the width is cut", 8, 4, 2, {6, 7, 0, 0, 4, 1, 0, 1}, 0, {{1, 1, 1, 1}, {7, 7, 7, 7}}},
      {"pixels coded into a row's padding stay in their row", 8, 3, 3,
       {3, 1, 1, 9, 0, 0, 3, 2, 0, 0, 3, 3, 0, 1}, 0, {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}},
      {"a delta delivers the row once and skips the rows it passes", 8, 4, 4,
       {2, 1, 0, 2, 1, 2, 1, 5, 0, 1}, 0, {{0, 0, 0, 0}, {1, 1, 0, 5}, {0, 0, 0, 0}, {1, 1, 0, 0}}},
      {"a delta past the row's end and the first row ends the bitmap", 8, 4, 2,
       {2, 1, 0, 2, 255, 9, 4, 4, 4, 4}, 0, {{0, 0, 0, 0}, {1, 1, 0, 0}}},
      {"data after the last row are not read", 8, 2, 1, {2, 6, 0x80, 0x80, 0x80}, 0, {{6, 6}}},
      {"an early end of bitmap leaves the rest black", 8, 2, 2, {2, 4, 0, 1}, 0, {{0, 0}, {4, 4}}},
      {"after a literal, 0 with 0, 1 or 2 draws copies of a third byte", 8, 6, 1,
       {0, 3, 1, 2, 3, 0, 0, 0, 7, 0, 2, 9, 0, 1, 8}, 0, {{1, 2, 3, 9, 9, 8}}},
      {"data that end before the last row", 8, 4, 2, {4, 1, 0, 0}, IMG_ERR_READ, {}},
      {"RLE4 runs alternate nibbles and literals pad to even offsets", 4, 5, 2,
       {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1}, 0, {{3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}},
      {"RLE4 runs past the width and into the padding", 4, 3, 2,
       {4, 0xAB, 2, 0xCC, 0, 0, 3, 0x12, 0, 1}, 0, {{1, 2, 1}, {10, 11, 10}}},
  };
  // The case with a literal runs like this: 0, 3 copies 1, 2, 3 and skips a pad byte; then 0, 0, 7
  // draws no 7, 0, 2, 9 draws two 9s and 0, 1, 8 draws one 8, so none of these acts as an end code
  // or a delta. Together they fill the six pixels 1, 2, 3, 9, 9, 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows;
    Bytes file = rle_wmf(c.bits, c.width, c.height, c.data);
    ASSERT_EQ(decode_indices(file, c.bits, &rows), c.want);
    // A refused file leaves rows empty, so there is a picture to compare only when the case
    // expects success.
    if (c.want == 0) {
      EXPECT_EQ(rows, c.rows);
      EXPECT_TRUE(testsupport::slices_match_whole(file));
    }
  }
}

TEST(Wmf, CutFilesFailCleanly) {
  // The bitmap ends each file (no end record after it) and needs every byte: each cut fails.
  struct Case {
    // The plain cases hold exactly their padded rows: 3 rows of 8 bytes for five 8-bit pixels, and
    // 2 rows of 8 for two 24-bit pixels. The run-length cases leave their last row unfilled, so
    // even the closing 0, 1 is needed; with a full last row the final bytes could be cut without
    // harm.
    int bits, width, height;
    uint32_t compression;
    Bytes data;
  } cases[] = {
      {8, 5, 3, 0, Bytes(24, 3)},
      {24, 2, 2, 0, Bytes(16, 9)},
      {8, 4, 3, 1, {4, 1, 0, 0, 0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 2, 5, 0, 1}},
      {4, 5, 2, 2, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 1, 0x66, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
    metafile::Dib d;
    d.width = c.width;
    d.height = c.height;
    d.bits = c.bits;
    d.compression = c.compression;
    // A 24-bit bitmap stores its colours in the pixels, so it goes without a palette.
    if (c.bits <= 8) d.palette = grey_ramp(c.bits);
    d.data = c.data;
    Bytes file = metafile::wmf_with_bitmap(0x0F43, metafile::dib_bytes(d), c.width, c.height, false);
    EXPECT_TRUE(testsupport::truncation_sweep(file));
    EXPECT_TRUE(testsupport::slices_match_whole(file));
  }
}

// An image header and rows handed straight to a writer.
struct Image : testsupport::WriterImage {
  Image(int width, int height, int bits) : WriterImage(width, height, bits, 96) {}
  // The saved file, or empty with the result in *status.
  Bytes save(int code, int* status) {
    // A successful write puts the file's size in *status, and a refusal puts a negative error
    // there. Tests therefore check the status before they index into the bytes.
    Bytes out;
    *status = write(code, rows.size() + 4096, &out);
    return out;
  }
};

// Both readers are little-endian and do not check bounds, so the caller has to know that the bytes
// exist. The result is unsigned so that u32 can shift the high word by 16 without running into a
// sign bit.
uint32_t u16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// The picture of a decoded file next to the image it was written from.
void expect_same_picture(const Bytes& file, Image& image) {
  // The ASSERT macros need a function returning void and leave only this helper when they fail, so
  // the calling test carries on afterwards.
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(h, 0);
  testsupport::Picture ours;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &ours));
  IMG_delete_bitmap(h);
  // What the image shows through its palette.
  const IMG_BITMAPINFOHEADER& bmi = image.header.bmi;
  ASSERT_EQ(ours.width, bmi.biWidth);
  ASSERT_EQ(ours.height, bmi.biHeight);
  for (int y = 0; y < bmi.biHeight; ++y) {
    // The same y is used on both sides, so the image handed to the writer has its top row first,
    // like the decoded picture. Rows are row_bytes apart, which may be more than their pixels
    // need.
    const uint8_t* row = image.rows.data() + static_cast<size_t>(y) * image.row_bytes;
    for (int x = 0; x < bmi.biWidth; ++x) {
      uint8_t r, g, b;
      if (bmi.biBitCount == 24) {
        // 24-bit rows store blue first, while the decoded picture has red first.
        b = row[3 * x];
        g = row[3 * x + 1];
        r = row[3 * x + 2];
      } else {
        int bits = bmi.biBitCount;
        // Pixels are packed from the high bits down. At 4 bits, pixel 3 starts at bit 12: byte 1,
        // shift 8 - 4 - 4 = 0, the low nibble. At 1 bit, pixel 10 is in byte 1 with shift 8 - 1 -
        // 2 = 5. At 8 bits the shift is 0 and the mask keeps the whole byte.
        int index = (row[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1);
        r = image.header.palette[index].rgbRed;
        g = image.header.palette[index].rgbGreen;
        b = image.header.palette[index].rgbBlue;
      }
      const uint8_t* p = ours.pixels.data() + 3 * (static_cast<size_t>(y) * ours.width + x);
      ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{r, g, b})) << "pixel " << x << ", " << y;
    }
  }
}

TEST(WmfWriter, OnePlaceableStretchDibBehindFiveSetupRecords) {
  Image image(5, 3, 4);
  int status;
  Bytes f = image.save(IMG_TYPE_WMF, &status);
  ASSERT_EQ(status, static_cast<int>(f.size()));
  // Placeable header: key, box 0, 0, 5, 3 at 96 units per inch, checksum of the ten words.
  EXPECT_EQ(u32(f, 0), 0x9AC6CDD7u);
  EXPECT_EQ((std::vector<uint32_t>{u16(f, 10), u16(f, 12), u16(f, 14)}), (std::vector<uint32_t>{5, 3, 96}));
  uint32_t sum = 0;
  // The ten words are XORed together, not added; the checksum itself lies right behind them at
  // byte 20 and is left out.
  for (size_t i = 0; i < 20; i += 2) sum ^= u16(f, i);
  EXPECT_EQ(u16(f, 20), sum);
  // Metafile header: sizes in words; the stretch-DIB record is the largest.
  const uint32_t s = (68 + 64 + 4 * 3) / 2;
  // The record is 28 bytes of header and parameters, a 40-byte bitmap header, 16 palette entries
  // of 4 bytes and 3 rows of 4, so s = 144 / 2 = 72 words. The other 36 words are 9 for the
  // metafile header, 24 for the setup records and 3 for the end record. The 22-byte placeable
  // header is not counted in this size, only in the file's.
  EXPECT_EQ(u32(f, 22 + 6), s + 36);
  EXPECT_EQ(u32(f, 22 + 12), s);
  EXPECT_EQ(f.size(), 22 + 2 * size_t{s + 36});
  // Setup records, then the stretch-DIB record with its sizes stored last to first.
  const size_t records = 40;
  const uint32_t functions[] = {0x020B, 0x020D, 0x020C, 0x020E};
  // The first four setup records take 10 bytes each: a 32-bit size, the function at offset 4 and
  // two 16-bit parameters.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(u16(f, records + 10 * k + 4), functions[k]);
  // These are the parameters of the third record, at 20 + 6 and 20 + 8, with the height ahead of
  // the width.
  EXPECT_EQ((std::vector<uint32_t>{u16(f, records + 26), u16(f, records + 28)}), (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(u16(f, records + 44), 0x0103u);
  // The fifth setup record has a single parameter and takes 8 bytes, so the bitmap record begins
  // at 40 + 8.
  const size_t stretch = records + 48;
  EXPECT_EQ(u32(f, stretch), s);
  EXPECT_EQ(u16(f, stretch + 4), 0x0F43u);
  EXPECT_EQ(u32(f, stretch + 6), 0x00CC0020u);
  EXPECT_EQ((std::vector<uint32_t>{u16(f, stretch + 12), u16(f, stretch + 14), u16(f, stretch + 20),
                                   u16(f, stretch + 22)}),
            (std::vector<uint32_t>{3, 5, 3, 5}));
  EXPECT_EQ(u32(f, stretch + 28), 40u);
  // Five 4-bit pixels need 3 bytes, padded to 4, and there are 3 rows.
  EXPECT_EQ(u32(f, stretch + 28 + 20), 12u) << "image size";
  // The end record is its size of 3 words followed by function 0.
  EXPECT_EQ((std::vector<uint32_t>{u32(f, f.size() - 6), u16(f, f.size() - 2)}), (std::vector<uint32_t>{3, 0}));
  expect_same_picture(f, image);
}

TEST(WmfWriter, EveryDepthReadsBackAndOversizedImagesAreRefused) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    // A width of 7 leaves a partly used last byte at 1 and 4 bits, and row padding at 1, 8 and 24
    // bits, so a wrong row length or bit order shows up.
    Image image(7, 4, bits);
    int status;
    Bytes f = image.save(IMG_TYPE_WMF, &status);
    ASSERT_GT(status, 0);
    expect_same_picture(f, image);
  }
  // 32768 is one more than a signed 16-bit value can hold. Each side is tried alone so that both
  // checks are needed, and the refusal uses the same code as an unsupported depth.
  for (auto [w, h] : {std::pair{32768, 1}, std::pair{1, 32768}}) {
    Image image(w, h, 1);
    int status;
    image.save(IMG_TYPE_WMF, &status);
    EXPECT_EQ(status, IMG_ERR_DEPTH) << w << " x " << h << " does not fit the 16-bit box";
  }
}

// ---- WPG -----------------------------------------------------------------------------------

Bytes wpg8(int width, int height, const Bytes& rows) {
  // The rows are already packed codes, not pixels. The map covers all 256 indices with the 8-bit
  // ramp, so decode_indices can recover them.
  return metafile::wpg_file({metafile::wpg_colour_map(0, grey_ramp(8)), metafile::wpg_bitmap2(width, height, 8, rows)});
}

TEST(Wpg, RowCodesFillRowsAndNeverReachPastThem) {
  // With the high bit set, the low 7 bits count copies of the next byte: 0x84, 5 is four 5s. 0x80
  // takes a count instead and draws that many 0xFF. A code of 0x01 to 0x7F copies that many
  // literal bytes, and 0x00 takes a count of row repeats. What goes past a row is consumed and
  // dropped, not carried over: after 0x03, 1, 2, 3 in a row of two, the next row starts with the
  // next code. Rows run from the top down here.
  struct Case {
    const char* what;
    int width, height;
    Bytes rows;
    int want;
    Rows expect;
  } cases[] = {
      {"runs, literals and runs of 0xFF", 4, 3, {0x84, 5, 0x02, 1, 2, 0x82, 7, 0x80, 4}, 0,
       {{5, 5, 5, 5}, {1, 2, 7, 7}, {255, 255, 255, 255}}},
      {"0x00 3 repeats the previous row three times", 2, 4, {0x02, 1, 2, 0x00, 3}, 0,
       {{1, 2}, {1, 2}, {1, 2}, {1, 2}}},
      {"a literal group past the row is cut", 2, 2, {0x03, 1, 2, 3, 0x82, 9}, 0, {{1, 2}, {9, 9}}},
      {"a run of 0xFF past the row is cut", 2, 2, {0x80, 5, 0x02, 1, 2}, 0, {{255, 255}, {1, 2}}},
      {"a run past the row is cut", 2, 2, {0x85, 6, 0x02, 1, 2}, 0, {{6, 6}, {1, 2}}},
      {"repeats stop at the last row", 2, 2, {0x02, 1, 2, 0x00, 9}, 0, {{1, 2}, {1, 2}}},
      {"a repeat first repeats a black row", 1, 2, {0x00, 1, 0x01, 8}, 0, {{0}, {8}}},
      {"rows that end early", 2, 3, {0x02, 1, 2}, IMG_ERR_READ, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = wpg8(c.width, c.height, c.rows);
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_WPG);
    Rows rows;
    ASSERT_EQ(decode_indices(file, 8, &rows), c.want);
    if (c.want == 0) {
      EXPECT_EQ(rows, c.expect);
      EXPECT_TRUE(testsupport::slices_match_whole(file));
    }
  }
  // Rows are read inside their record: codes cut by the record's end do not run on into the
  // end record.
  Bytes cut = metafile::wpg_file({metafile::wpg_colour_map(0, grey_ramp(8)),
                                  metafile::wpg_bitmap1(2, 2, 8, {0x02, 1, 2, 0x02}), metafile::wpg_record(0x10, {})});
  // The first row is complete, but the second row's 0x02 asks for two literals that its record no
  // longer holds. Reading on would take the following record's bytes for pixels.
  EXPECT_EQ(decode_indices(cut, 8), IMG_ERR_READ);
}

TEST(Wpg, TheLastBitmapAndItsColourMapAreRead) {
  // The two bitmaps differ in width and pixels, so the result shows which one was decoded, and
  // each comes from a different record kind.
  const Bytes first = metafile::wpg_bitmap2(1, 1, 8, {0x01, 3});
  const Bytes second = metafile::wpg_bitmap1(2, 1, 8, {0x02, 1, 0});
  Rows rows;
  ASSERT_EQ(decode_indices(metafile::wpg_file({metafile::wpg_colour_map(0, grey_ramp(8)), first, second}), 8, &rows), 0);
  EXPECT_EQ(rows, (Rows{{1, 0}}));

  // Entries come from the first colour on (the first-index field is not used) and only as many
  // as the record holds, whatever its count claims; the rest stay black.
  auto colours = [](const Bytes& file, std::vector<uint32_t>* out) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    if (h < 0) return h;
    testsupport::Picture p;
    testsupport::picture_of_handle(h, &p);
    IMG_delete_bitmap(h);
    out->clear();
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3)
      out->push_back(static_cast<uint32_t>(p.pixels[i] << 16 | p.pixels[i + 1] << 8 | p.pixels[i + 2]));
    return 0;
  };
  // In this word-length form the bytes are the type, 0xFF, a 16-bit length, the first index at 4
  // and the count at 6. The map therefore claims 300 colours from index 5 on, but holds two.
  Bytes map = metafile::wpg_colour_map(5, {0x102030, 0x405060});
  map[6] = 0x2C;  // count 300
  map[7] = 0x01;
  std::vector<uint32_t> got;
  ASSERT_EQ(colours(metafile::wpg_file({map, metafile::wpg_bitmap2(3, 1, 8, {0x03, 0, 1, 2})}), &got), 0);
  // Pixels 0 and 1 get the two stored colours, so they were placed from index 0. If the first
  // index counted, both would be black. Index 2 lies beyond the stored entries.
  EXPECT_EQ(got, (std::vector<uint32_t>{0x102030, 0x405060, 0}));
  // Without a map a 1-bit bitmap is black and white, an 8-bit one grey.
  ASSERT_EQ(colours(metafile::wpg_file({metafile::wpg_bitmap2(2, 1, 1, {0x01, 0x40})}), &got), 0);
  // The single literal byte 0x40 is 01 in its top two bits, so the first pixel is black and the
  // second white.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 0xFFFFFF}));
  ASSERT_EQ(colours(metafile::wpg_file({metafile::wpg_bitmap1(1, 1, 8, {0x01, 0x80})}), &got), 0);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x808080}));
}

TEST(Wpg, BrokenFilesAreRefused) {
  // This bitmap is good by itself. The cases that add it without an end record, or with an
  // overlong record behind it, must still fail: one readable picture does not excuse a broken
  // record walk.
  const Bytes bitmap = metafile::wpg_bitmap2(1, 1, 8, {0x01, 3});
  struct Case {
    const char* what;
    Bytes file;
    int want;
  } cases[] = {
      {"no bitmap record", metafile::wpg_file({metafile::wpg_colour_map(0, {0})}), IMG_ERR_DEVICE},
      {"depth 2", metafile::wpg_file({metafile::wpg_bitmap2(1, 1, 2, {0x01, 3})}), IMG_ERR_HEADER},
      {"depth 16", metafile::wpg_file({metafile::wpg_bitmap2(1, 1, 16, {0x01, 3})}), IMG_ERR_HEADER},
      {"width 0", metafile::wpg_file({metafile::wpg_bitmap2(0, 1, 8, {0x01, 3})}), IMG_ERR_HEADER},
      {"a bitmap record too short for its fields", metafile::wpg_file({metafile::wpg_record(0x14, Bytes(12, 1))}),
       IMG_ERR_HEADER},
      {"no end record", metafile::wpg_file({bitmap}, false), IMG_ERR_HEADER},
      {"a record longer than the file", metafile::wpg_file({bitmap, Bytes{0x1B, 0xFF, 0xFF, 0x7F}}, false),
       IMG_ERR_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_indices(c.file, 8), c.want);
  }
  // A long record length (0xFF, high 15 bits | 0x8000, low 16 bits) that claims 2 GiB.
  Bytes huge = metafile::wpg_file({metafile::wpg_record(0x1B, {1, 2}, metafile::Length::kLong), bitmap});
  // The offset passes the 16-byte file header, the 8-byte start record and this record's type and
  // 0xFF. A high word of 0xFFFF gives 0x7FFF as the upper 15 bits, and with the low word 2 the
  // claimed length is 0x7FFF0002.
  huge[16 + 8 + 2] = 0xFF;
  huge[16 + 8 + 3] = 0xFF;
  EXPECT_EQ(decode_indices(huge, 8), IMG_ERR_HEADER);
  // Four rows use the four kinds of code in turn: a run, a literal group, a row repeat and a run
  // of 0xFF. Each is needed to reach the last row, so no cut leaves a complete picture.
  EXPECT_TRUE(testsupport::truncation_sweep(wpg8(5, 4, {0x85, 1, 0x05, 1, 2, 3, 4, 5, 0x00, 1, 0x80, 5})));
}

TEST(WpgWriter, ColourMapAndPackedBitmapRecordReadBack) {
  Image image(9, 3, 4);
  // Equal bytes become runs: one row of all-equal bytes.
  std::memset(image.rows.data(), 0x77, image.row_bytes);
  int status;
  Bytes f = image.save(IMG_TYPE_WPG, &status);
  ASSERT_GT(status, 0);
  EXPECT_EQ((Bytes{f[0], f[1], f[2], f[3]}), (Bytes{0xFF, 'W', 'P', 'C'}));
  // Start record 0x0F of 6 bytes, output attributes 0x19 of 5, then the colour map: 16 entries,
  // length 52, in the word length form.
  EXPECT_EQ((Bytes{f[16], f[17], f[24], f[25]}), (Bytes{0x0F, 6, 0x19, 5}));
  // 16 bytes of file header, 8 of start record and 7 of output attributes come first.
  const size_t map = 31;
  EXPECT_EQ((std::vector<uint32_t>{f[map], f[map + 1], u16(f, map + 2), u16(f, map + 6)}),
            (std::vector<uint32_t>{0x0E, 0xFF, 52, 16}));
  // The map's 4 bytes of type and length are followed by 52 bytes: two 16-bit fields and 16
  // entries of 3 bytes.
  const size_t bitmap = map + 4 + 52;
  ASSERT_EQ(f[bitmap], 0x14);
  ASSERT_EQ(f[bitmap + 1], 0xFF);
  // The long form stores its high word first, although each word is little-endian. The top bit of
  // that word marks the form and has to be masked off before the halves are joined.
  const uint32_t hi = u16(f, bitmap + 2), lo = u16(f, bitmap + 4);
  ASSERT_TRUE(hi & 0x8000);
  const size_t length = (hi & 0x7FFF) << 16 | lo;
  EXPECT_EQ(bitmap + 6 + length + 2, f.size()) << "the record's length, then the end record";
  EXPECT_EQ(u16(f, bitmap + 6 + 14), 4u) << "depth";
  // Nine 4-bit pixels take 5 bytes, and row padding is not coded, so the run is 0x80 | 5. The
  // codes start behind the 6-byte record header and 20 bytes of bitmap fields.
  EXPECT_EQ((Bytes{f[bitmap + 26], f[bitmap + 27]}), (Bytes{0x85, 0x77})) << "the first row is one run";
  EXPECT_EQ((Bytes{f[f.size() - 2], f[f.size() - 1]}), (Bytes{0x10, 0}));
  expect_same_picture(f, image);
}

TEST(WpgWriter, EveryPaletteDepthReadsBackAndOthersAreRefused) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    // A row takes 38, 150 or 300 bytes at the three depths, and a literal count has 7 bits, so the
    // longer rows cannot go out as one group of at most 127. The first row is filled with 0, 1, 1,
    // 2, 3, 3 and so on, where coding each lone byte and pair separately turns 3 bytes into 4.
    Image image(300, 3, bits);  // rows longer than one literal group
    // A lone byte before each pair packs to more than the row: 2 bytes for 1, then a run.
    for (uint32_t i = 0; i < image.row_bytes; ++i) image.rows[i] = static_cast<uint8_t>(i / 3 * 2 + (i % 3 != 0));
    int status;
    Bytes f = image.save(IMG_TYPE_WPG, &status);
    ASSERT_GT(status, 0);
    expect_same_picture(f, image);
  }
  // The 24-bit image is small, so only its depth can be at fault; the other two have a valid depth
  // and one side of 16384. All three share one error code.
  struct Case {
    int width, height, bits;
  } refused[] = {{4, 4, 24}, {16384, 1, 8}, {1, 16384, 8}};
  for (const Case& c : refused) {
    Image image(c.width, c.height, c.bits);
    int status;
    image.save(IMG_TYPE_WPG, &status);
    EXPECT_EQ(status, IMG_ERR_DEPTH) << c.width << " x " << c.height << " at " << c.bits << " bits";
  }
}

}  // namespace
