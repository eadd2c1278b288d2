// PICT reader rules no other program's files reach on their own: every pixel size and row
// storage, bands, the height estimate, byte-count sizes, direct pack types, colour tables of
// any length, the opcode walk in both versions, embedded JPEG, and hostile records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imgkit.h"
#include "pict_builder.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using pictbuild::Bytes;
using pictbuild::Colour;
using PixMap = pictbuild::Picture::PixMap;

// What the reader hands the pipeline: the header (with palette) and every line as delivered.
struct Capture {
  int headers = 0;
  IMG_IMAGEHEADER header{};
  std::map<int, Bytes> lines;
  int result = 0;
};

int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* c = static_cast<Capture*>(user);
  ++c->headers;
  std::memcpy(&c->header, h, sizeof c->header);
  return 0;
}

int on_line(uint8_t* line, void* user, int n, int bytes) {
  static_cast<Capture*>(user)->lines[n] = Bytes(line, line + bytes);
  return 0;
}

Capture capture(const Bytes& file) {
  Capture c;
  c.result = IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0, on_line, &c, on_header);
  return c;
}

// Bits of pixel values packed MSB first, as both PICT rows and DIB rows hold them.
Bytes pack_pixels(const std::vector<int>& values, int bits, size_t length) {
  Bytes out(length, 0);
  for (size_t x = 0; x < values.size(); ++x) {
    size_t bit = x * static_cast<size_t>(bits);
    out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | values[x] << (8 - bits - bit % 8));
  }
  return out;
}

size_t dib_row(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

std::vector<Colour> ramp_colours(int n) {
  std::vector<Colour> c;
  for (int i = 0; i < n; ++i) c.push_back({static_cast<uint8_t>(i * 16 + 5), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)});
  return c;
}

TEST(PictRead, IndexedPixelMapsAtEveryPixelSizeStoredPackedAndUnpacked) {
  // Rows of fewer than 8 bytes are stored as they are; 2-bit pixels are widened to 4 bits in
  // both storages (narrow maps used to keep their 2-bit rows). Stored rows may be longer than
  // the DIB rows of a narrow picture (6 bytes against 4).
  struct Case {
    int pixel_size, width, row_bytes;
  } cases[] = {{1, 13, 2}, {1, 9, 6},  {1, 100, 14}, {2, 9, 4},  {2, 40, 10},
               {4, 5, 4},  {4, 33, 18}, {8, 3, 6},   {8, 6, 6},  {8, 37, 38}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pixel size " + std::to_string(c.pixel_size) + ", row bytes " + std::to_string(c.row_bytes));
    const int height = 3, colours = 1 << c.pixel_size;
    pictbuild::Picture p(2, height, c.width);
    PixMap m;
    m.row_bytes = c.row_bytes;
    m.width = c.width;
    m.height = height;
    m.pixel_size = c.pixel_size;
    m.colours = ramp_colours(colours);
    p.pixmap(m);
    std::vector<std::vector<int>> values(height);
    std::vector<Bytes> stored;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < c.width; ++x) values[y].push_back((x + 2 * y) % colours);
      stored.push_back(pack_pixels(values[y], c.pixel_size, static_cast<size_t>(c.row_bytes)));
    }
    p.rows(stored, c.row_bytes >= 8, false);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    const int bits = c.pixel_size == 2 ? 4 : c.pixel_size;
    EXPECT_EQ(got.header.bmi.biBitCount, bits);
    EXPECT_EQ(got.header.bmi.biHeight, height);
    for (int i = 0; i < colours; ++i) {
      const IMG_RGBQUAD& q = got.header.palette[i];
      Colour want = m.colours[static_cast<size_t>(i)];
      EXPECT_EQ(q.rgbRed, want.r);
      EXPECT_EQ(q.rgbGreen, want.g);
      EXPECT_EQ(q.rgbBlue, want.b);
    }
    ASSERT_EQ(got.lines.size(), static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      Bytes want = pack_pixels(values[y], bits, dib_row(c.width, bits));
      EXPECT_EQ(got.lines[y], want) << "row " << y;
    }
  }
}

TEST(PictRead, ColourTablesOfAnyLengthAreReadWhole) {
  // The table holds size + 1 entries whatever the pixel size: a reader that takes only 2^bits
  // of them lands inside the table and misreads everything after it.
  struct Case {
    const char* what;
    int pixel_size, entries;
  } cases[] = {{"1-bit map with four entries", 1, 4}, {"8-bit map with 300 entries", 8, 300},
               {"8-bit map with three entries", 8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pictbuild::Picture p(2, 2, 16);
    PixMap m;
    m.row_bytes = c.pixel_size == 1 ? 2 : 16;
    m.width = 16;
    m.height = 2;
    m.pixel_size = c.pixel_size;
    m.table_size = c.entries;
    m.colours = ramp_colours(c.entries);
    p.pixmap(m);
    std::vector<int> values;
    for (int x = 0; x < 16; ++x) values.push_back(x % 2);
    Bytes row = pack_pixels(values, c.pixel_size, static_cast<size_t>(m.row_bytes));
    p.rows({row, row}, m.row_bytes >= 8, false);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    EXPECT_EQ(got.header.palette[1].rgbRed, m.colours[1].r);
    // Entries the table lacks are black.
    if (c.entries < 256 && c.pixel_size == 8) {
      EXPECT_EQ(got.header.palette[200].rgbGreen, 0);
    }
    EXPECT_EQ(got.lines[1], pack_pixels(values, c.pixel_size, dib_row(16, c.pixel_size)));
  }
}

TEST(PictRead, BitmapBandsStackFromTheTopInVersion1) {
  // Two BitsRect bands in a 40-row frame: 19 rows stored unpacked (3 row bytes, 57 bytes in
  // all, so the next opcode is at an odd offset, where version 1 opcodes follow the data
  // directly), then, after a long comment, 21 rows packed (8 row bytes: longer than the 4-byte
  // DIB row).
  pictbuild::Picture p(1, 40, 16);
  p.op(0x04);  // text face, one byte
  p.u8(1);
  p.bitmap(0x90, 3, 0, 19, 16);
  std::vector<Bytes> first, second;
  for (int y = 0; y < 19; ++y) first.push_back({static_cast<uint8_t>(y), 0xF0, 0x55});
  for (int y = 0; y < 21; ++y) second.push_back({0x0F, static_cast<uint8_t>(y), 1, 2, 3, 4, 5, 6});
  p.rows(first, false, false);
  p.op(0x04);
  p.u8(1);
  p.op(0xA1);  // long comment: kind and length are words here too
  p.u16(0x0101);
  p.u16(3);
  p.bytes({0xFF, 0xFF, 0xFF});
  p.bitmap(0x91, 8, 19, 40, 16);
  p.rows(second, true, false);
  Capture got = capture(p.finish());
  ASSERT_GE(got.result, 0);
  EXPECT_EQ(got.header.bmi.biHeight, 40);
  EXPECT_EQ(got.header.bmi.biBitCount, 1);
  // Entry 0 black, entry 1 white; QuickDraw's set bits (black) become 0.
  EXPECT_EQ(got.header.palette[0].rgbRed, 0);
  EXPECT_EQ(got.header.palette[1].rgbRed, 255);
  ASSERT_EQ(got.lines.size(), 40u);
  EXPECT_EQ(got.lines[7], (Bytes{0xF8, 0x0F, 0, 0}));
  EXPECT_EQ(got.lines[19 + 9], (Bytes{0xF0, 0xF6, 0, 0}));
  EXPECT_EQ(got.lines[39], (Bytes{0xF0, 0xEB, 0, 0}));
}

TEST(PictRead, HeightFollowsTheFrameTheResolutionAndTheBand) {
  struct Case {
    const char* what;
    int frame_bottom, band;
    uint32_t vres;
    int want;
  } cases[] = {
      {"300-dpi map in a 72-dpi frame", 72, 300, 300u << 16, 300},
      {"band as high as the frame", 50, 50, 0, 50},
      {"band one row over the frame", 49, 50, 72u << 16, 50},
      {"frame without a height", 0, 12, 72u << 16, 12},
      {"frame higher than the band", 60, 20, 72u << 16, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pictbuild::Picture p(2, c.frame_bottom, 8);
    PixMap m;
    m.row_bytes = 8;
    m.width = 8;
    m.height = c.band;
    m.vres = c.vres;
    p.pixmap(m);
    p.rows(std::vector<Bytes>(static_cast<size_t>(c.band), Bytes(8, 1)), true, false);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    EXPECT_EQ(got.header.bmi.biHeight, c.want);
    EXPECT_EQ(got.lines.size(), static_cast<size_t>(std::min(c.band, c.want)));
  }
}

TEST(PictRead, ByteCountsAreWordsAboveTwoHundredFiftyBytesOfRow) {
  // Direct rows count three quarters of their row bytes: 70 pixels (280 row bytes, 210 of
  // data) have one-byte counts, 84 pixels (252 of data) words.
  struct Case {
    unsigned opcode;
    int width, row_bytes;
    bool words;
  } cases[] = {{0x98, 250, 250, false}, {0x98, 252, 252, true}, {0x98, 20000, 20000, true},
               {0x9A, 70, 280, false}, {0x9A, 84, 336, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row bytes " + std::to_string(c.row_bytes));
    pictbuild::Picture p(2, 2, c.width);
    PixMap m;
    m.opcode = c.opcode;
    m.row_bytes = c.row_bytes;
    m.width = c.width;
    m.height = 2;
    m.pixel_size = c.opcode == 0x9A ? 32 : 8;
    m.pack_type = c.opcode == 0x9A ? 4 : 0;
    m.colours = ramp_colours(256);
    p.pixmap(m);
    // Literal data: a 20000-byte row packs to more than the 10000-byte read block.
    const size_t data = c.opcode == 0x9A ? 3 * static_cast<size_t>(c.width) : static_cast<size_t>(c.row_bytes);
    std::vector<Bytes> rows;
    for (int y = 0; y < 2; ++y) {
      Bytes row(data);
      for (size_t i = 0; i < data; ++i) row[i] = static_cast<uint8_t>(i * 13 + y);
      rows.push_back(row);
    }
    p.rows(rows, true, c.words);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    ASSERT_EQ(got.lines.size(), 2u);
    const Bytes& last = got.lines[1];
    const size_t x = static_cast<size_t>(c.width) - 1;
    if (c.opcode == 0x9A) {
      const size_t w = static_cast<size_t>(c.width);
      EXPECT_EQ(last[3 * x + 2], rows[1][x]);          // red plane
      EXPECT_EQ(last[3 * x], rows[1][2 * w + x]);      // blue plane
    } else {
      EXPECT_EQ(last[x], rows[1][x]);
    }
  }
}

TEST(PictRead, DirectPixelMapsOfEveryPackTypeGiveBlueGreenRed) {
  struct Case {
    const char* what;
    int pixel_size, pack_type;
    Bytes row;  // packed data of one 3-pixel row
    Bytes want;
  } cases[] = {
      {"three planes", 32, 4, {0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 4, 1, 8, 5, 2, 9, 6, 3}},
      {"four planes, alpha dropped", 32, 4, {0x0B, 0xA, 0xA, 0xA, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 4, 1, 8, 5, 2, 9, 6, 3}},
      {"24-bit units", 32, 2, {0xFF, 10, 20, 30, 0x00, 1, 2, 3}, {30, 20, 10, 30, 20, 10, 3, 2, 1}},
      // 0x7C00 red, 0x03E0 green, 0x001F blue, in runs and literals of 16-bit units.
      {"16-bit units", 16, 3, {0xFF, 0x7C, 0x00, 0x00, 0x00, 0x1F}, {0, 0, 248, 0, 0, 248, 248, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pictbuild::Picture p(2, 1, 3);
    PixMap m;
    m.opcode = 0x9A;
    m.row_bytes = c.pixel_size == 16 ? 6 : 12;
    m.width = 3;
    m.height = 1;
    m.pixel_size = c.pixel_size;
    m.pack_type = c.pack_type;
    p.pixmap(m);
    p.u8(static_cast<unsigned>(c.row.size()));
    p.bytes(c.row);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    EXPECT_EQ(got.header.bmi.biBitCount, 24);
    ASSERT_EQ(got.lines.count(0), 1u);
    EXPECT_EQ(Bytes(got.lines[0].begin(), got.lines[0].begin() + 9), c.want);
  }
}

TEST(PictRead, OpcodesAreSkippedByTheirLengthsAndWordAlignedInVersion2) {
  // Odd-length data (text face, a long comment of 3 bytes) are padded to the next word; the
  // version 2 no-op opcodes carry nothing; regions below 2 bytes skip nothing.
  for (int region : {0, 1, 2, 10}) {
    SCOPED_TRACE("region size " + std::to_string(region));
    pictbuild::Picture p(2, 1, 8);
    p.op(0x001E);
    p.op(0x0004);
    p.u8(3);
    p.op(0x00A1);
    p.u16(100);
    p.u16(3);
    p.bytes({1, 2, 3});
    p.op(0x0130);
    p.op(0x0003);  // text font, one word
    p.u16(0x00FF);
    p.op(0x0070);  // frame poly: ten bytes in the table
    p.zeros(10);
    PixMap m;
    m.opcode = 0x99;
    m.row_bytes = 8;
    m.width = 8;
    m.height = 1;
    m.region_size = region;
    m.colours = ramp_colours(256);
    p.pixmap(m);
    p.rows({{9, 8, 7, 6, 5, 4, 3, 2}}, true, false);
    Capture got = capture(p.finish());
    ASSERT_GE(got.result, 0);
    EXPECT_EQ(got.lines[0], (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
  }
}

// A JPEG of a small picture, written by the library's own encoder.
Bytes small_jpeg() {
  testsupport::TestDib dib(24, 16, 24);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) dib.set(x, y, testsupport::rgb(x * 10, y * 15, 128));
  }
  int h = dib.make_handle();
  Bytes out(static_cast<size_t>(IMG_save_bitmap_size(h, IMG_TYPE_JPEG)));
  int n = IMG_save_bitmap_mem_len(h, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_JPEG);
  IMG_delete_bitmap(h);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The compressed QuickTime opcode: its length, the matrix and image description before the
// JPEG data (their contents do not matter to the reader), then the stream.
void quicktime(pictbuild::Picture& p, const Bytes& jpeg) {
  p.op(0x8200);
  p.u32(static_cast<uint32_t>(154 + jpeg.size()));
  p.zeros(154);
  p.bytes(jpeg);
}

TEST(PictRead, CompressedQuickTimeOpcodeDecodesThroughTheJpegReader) {
  Bytes jpeg = small_jpeg();
  ASSERT_FALSE(jpeg.empty());
  testsupport::DecodeSummary alone = testsupport::decode_summary(jpeg);
  ASSERT_EQ(alone.status, 0);
  pictbuild::Picture p(2, 16, 24);
  p.op(0x001E);
  quicktime(p, jpeg);
  Bytes file = p.finish();
  EXPECT_EQ(testsupport::decode_summary(file), alone);
  EXPECT_TRUE(testsupport::slices_match_whole(file));
  // Cut inside the JPEG data the decoder fills the picture; cut before it there is no image.
  EXPECT_TRUE(testsupport::truncation_sweep(file, true));

  // After a band the opcode is passed over: the picture stays the band.
  pictbuild::Picture banded(2, 1, 8);
  PixMap m;
  m.row_bytes = 8;
  m.width = 8;
  m.height = 1;
  banded.pixmap(m);
  banded.rows({Bytes(8, 3)}, true, false);
  quicktime(banded, jpeg);
  Capture got = capture(banded.finish());
  EXPECT_GE(got.result, 0);
  EXPECT_EQ(got.headers, 1);
  EXPECT_EQ(got.header.bmi.biBitCount, 8);
}

TEST(PictRead, WhatCannotBeReadIsRefusedBeforeTheHeader) {
  auto with_map = [](unsigned opcode, int pixel_size, int pack_type, int width = 8, int height = 1) {
    pictbuild::Picture p(2, height, 8);
    PixMap m;
    m.opcode = opcode;
    m.row_bytes = 32;
    m.width = width;
    m.height = height;
    m.pixel_size = pixel_size;
    m.pack_type = pack_type;
    m.table_size = 2;
    p.pixmap(m);
    p.rows(std::vector<Bytes>(static_cast<size_t>(height), Bytes(32, 0)), true, false);
    return p.finish();
  };
  Bytes no_bitmap = pictbuild::Picture(2, 1, 8).finish();
  // Detection wants 0x11 at 522 or 523; the reader wants all of 0x1101 or 0x0011 0x02FF.
  Bytes bad_version = no_bitmap;
  bad_version[522] = 0x11;
  bad_version[523] = 0x02;
  Bytes no_02ff = no_bitmap;
  no_02ff[524] = 0x03;
  Bytes version1 = pictbuild::Picture(1, 1, 8).finish();
  Bytes short_header(version1.begin(), version1.begin() + 523);
  Bytes cut_rows = with_map(0x98, 8, 0);
  cut_rows.resize(cut_rows.size() - 10);
  // Cut where the second row's byte count would be: no count is not a count of 0.
  Bytes cut_at_count = with_map(0x98, 8, 0, 8, 2);
  cut_at_count.resize(cut_at_count.size() - 2 - 34);
  struct Case {
    const char* what;
    Bytes file;
    int want;
    bool header;  // whether the header went out first
  } cases[] = {
      {"3-bit indexed pixels", with_map(0x98, 3, 0), IMG_ERR_HEADER, false},
      {"16-bit pixels in a PackBitsRect", with_map(0x98, 16, 0), IMG_ERR_HEADER, false},
      {"32-bit pixels in a BitsRect", with_map(0x90, 32, 0), IMG_ERR_HEADER, false},
      {"16-bit direct pixels in planes", with_map(0x9A, 16, 4), IMG_ERR_HEADER, false},
      {"32-bit direct pixels unpacked", with_map(0x9A, 32, 1), IMG_ERR_HEADER, false},
      {"bounds without a width", with_map(0x98, 8, 0, 0), IMG_ERR_HEADER, false},
      {"unknown version", bad_version, IMG_ERR_HEADER, false},
      {"version 2 without 0x02FF", no_02ff, IMG_ERR_HEADER, false},
      {"header cut short", short_header, IMG_ERR_HEADER, false},
      {"no bitmap before the end", no_bitmap, IMG_ERR_DEVICE, false},
      {"rows cut short", cut_rows, IMG_ERR_READ, true},
      {"rows cut before a byte count", cut_at_count, IMG_ERR_READ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Capture got = capture(c.file);
    EXPECT_EQ(got.result, c.want);
    EXPECT_EQ(got.headers, c.header ? 1 : 0);
    EXPECT_EQ(testsupport::decode_summary(c.file).status, c.want);
  }
}

TEST(PictRead, CutFilesAndSmallReadsOfEachKindOfPicture) {
  std::vector<Bytes> files;
  {
    // Version 1, a bitmap band stored unpacked and one packed.
    pictbuild::Picture p(1, 40, 70);
    p.bitmap(0x90, 6, 0, 20, 40);
    p.rows(std::vector<Bytes>(20, Bytes{1, 2, 3, 4, 5, 6}), false, false);
    p.bitmap(0x90, 10, 20, 40, 70);
    p.rows(std::vector<Bytes>(20, Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), true, false);
    files.push_back(p.finish());
  }
  {
    // Version 2, 8-bit with word counts, then a direct band (read past: another depth).
    pictbuild::Picture p(2, 6, 260);
    PixMap m;
    m.row_bytes = 260;
    m.width = 260;
    m.height = 3;
    m.colours = ramp_colours(256);
    p.pixmap(m);
    std::vector<Bytes> rows(3, Bytes(260));
    for (size_t i = 0; i < 260; ++i) rows[1][i] = static_cast<uint8_t>(i);
    p.rows(rows, true, true);
    PixMap d;
    d.opcode = 0x9A;
    d.row_bytes = 40;
    d.width = 10;
    d.height = 3;
    d.pixel_size = 32;
    d.pack_type = 4;
    p.pixmap(d);
    p.rows(std::vector<Bytes>(3, Bytes(30, 77)), true, false);
    files.push_back(p.finish());
  }
  for (const Bytes& file : files) {
    EXPECT_TRUE(testsupport::truncation_sweep(file, true));
    EXPECT_TRUE(testsupport::slices_match_whole(file));
  }
}

}  // namespace
