// The TIFF reader on hand-built files: directory chains, tags, the row converter's rules, strip
// seeking, PackBits and LZW strips, and the refusals of hostile or unsupported files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/settings.h"
#include "core/stream.h"
#include "support/test_support.h"
#include "tiff_temp.h"
#include "tiff_builder.h"
#include "tiff_decode_util.h"

namespace {

using namespace tifftest;

std::vector<uint8_t> bytes_of(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// One 8-bit grey image whose single strip holds `pixels`.
std::vector<uint8_t> grey_file(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels, bool be = false) {
  TiffBuilder b(be);
  int strip = b.blob(pixels);
  basic_image(b.directory(), w, h, 8, 1, 1, strip);
  return b.build();
}

// ---- TIFF LZW encoder for fixtures ------------------------------------------------------

class CodeWriter {
 public:
  void put(int code, int width) {
    acc_ = acc_ << width | static_cast<uint32_t>(code);
    bits_ += width;
    while (bits_ >= 8) {
      out.push_back(static_cast<uint8_t>(acc_ >> (bits_ - 8)));
      bits_ -= 8;
    }
  }
  void finish() {
    if (bits_) out.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
  }
  std::vector<uint8_t> out;

 private:
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// TIFF LZW with the early width change. `clears` off keeps coding with a full table.
std::vector<uint8_t> lzw_encode(const std::vector<uint8_t>& data, bool clears = true) {
  CodeWriter w;
  std::map<std::pair<int, int>, int> dict;
  int width = 9, next = 258, prefix = -1;
  w.put(256, width);
  auto add = [&](int p, int c) {
    if (next < 4096) {
      dict[{p, c}] = next++;
      if (next == (1 << width) && width < 12) ++width;
    }
    if (clears && next >= 4094) {
      w.put(256, width);
      dict.clear();
      width = 9;
      next = 258;
    }
  };
  for (uint8_t byte : data) {
    if (prefix < 0) {
      prefix = byte;
      continue;
    }
    auto it = dict.find({prefix, byte});
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    w.put(prefix, width);
    add(prefix, byte);
    prefix = byte;
  }
  w.put(prefix, width);
  if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
  w.put(257, width);
  w.finish();
  return w.out;
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& x : v) {
    seed = seed * 1103515245 + 12345;
    x = static_cast<uint8_t>(seed >> 16) & 0x0F;  // few symbols: long strings, a full table
  }
  return v;
}

// ---- Header, chain and pages --------------------------------------------------------------

TEST(TiffReader, RefusesBadHeaders) {
  auto good = grey_file(2, 1, {1, 2});
  auto wrong_order = good;
  wrong_order[0] = 'X';
  wrong_order[1] = 'Y';
  auto version43 = good;
  version43[2] = 43;
  EXPECT_EQ(decode(wrong_order).rc, IMG_ERR_FORMAT);  // not even detected as TIFF
  EXPECT_EQ(decode(version43).rc, 0);
  EXPECT_EQ(decode(bytes_of({'I', 'I', 42, 0, 8})).rc, IMG_ERR_HEADER);
  // An entry count above the directory buffer.
  auto many = good;
  uint32_t ifd = many[4] | many[5] << 8;
  many[ifd] = 0x27;
  many[ifd + 1] = 0x02;  // 551
  EXPECT_EQ(decode(many).rc, IMG_ERR_HEADER);
}

TEST(TiffReader, TypeQueryGivesTheReadersCodes) {
  // The type query parses the first directory as the reader does, so a file the reader refuses
  // for its header or directory gets the reader's code there too; a sound one gets its type.
  auto good = grey_file(2, 1, {1, 2});
  auto many = good;
  uint32_t ifd = many[4] | many[5] << 8;
  many[ifd] = 0x27;
  many[ifd + 1] = 0x02;  // 551 entries
  auto nowhere = good;
  nowhere[4] = 0xF0;  // the first directory lies beyond the file
  auto unknown = good;
  for (size_t i = ifd + 2; i + 12 <= unknown.size(); i += 12) {
    if (unknown[i] == 3 && unknown[i + 1] == 1) unknown[i + 8] = 9;  // Compression 9
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int type;
  } cases[] = {{"sound", good, IMG_TYPE_TIFF},
               {"short header", bytes_of({'I', 'I', 42, 0, 8}), IMG_ERR_HEADER},
               {"too many entries", many, IMG_ERR_HEADER},
               {"directory beyond the file", nowhere, IMG_ERR_HEADER},
               {"unknown compression", unknown, IMG_ERR_FORMAT}};
  for (const Case& c : cases) {
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(c.file.data(), static_cast<uint32_t>(c.file.size())), c.type) << c.name;
    int rc = decode(c.file).rc;
    EXPECT_EQ(rc, c.type == IMG_TYPE_TIFF ? 0 : c.type) << c.name;
  }
}

TEST(TiffReader, PagesFollowTheChainAndLoopsEnd) {
  TiffBuilder b;
  int s0 = b.blob({10, 11}), s1 = b.blob({20, 21, 22});
  basic_image(b.directory(), 2, 1, 8, 1, 1, s0);
  basic_image(b.directory(), 3, 1, 8, 1, 1, s1);
  auto two = b.build();
  Decoded p1 = decode(two, 1);
  ASSERT_EQ(p1.rc, 0);
  EXPECT_EQ(p1.header.biWidth, 3);
  EXPECT_EQ(p1.rows[0][2], 22);
  EXPECT_EQ(decode(two, 2).rc, IMG_ERR_PAGE);
  EXPECT_EQ(decode(grey_file(2, 1, {1, 2}), 1).rc, IMG_ERR_PAGE);

  // The second directory points back at the first: a page beyond the two ends, and the page
  // counter counts two.
  b.loop_to(0);
  auto loop = b.build();
  EXPECT_EQ(decode(loop, 7).rc, IMG_ERR_PAGE);
  EXPECT_EQ(decode(loop, 1).header.biWidth, 3);
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("loop.tif"), loop);
  EXPECT_EQ(IMGLOW_get_pages(dir.file("loop.tif").c_str()), 2);
}

TEST(TiffReader, TilesMakeOneImage) {
  // Two 16 x 16 tiles side by side: one page of 32 x 16, tile 1 at the right; the file's one
  // directory is its only page.
  TiffBuilder b;
  b.blob(std::vector<uint8_t>(256, 0x11));  // at 8
  b.blob(std::vector<uint8_t>(256, 0x22));  // at 264
  b.directory().entries = {{256, kLong, {32}}, {257, kLong, {16}}, {258, kShort, {8}}, {259, kShort, {1}},
                           {262, kShort, {1}}, {277, kShort, {1}}, {322, kShort, {16}}, {323, kShort, {16}},
                           {324, kLong, {8, 264}}};
  auto file = b.build();
  Decoded p0 = decode(file, 0);
  ASSERT_EQ(p0.rc, 0);
  EXPECT_EQ(p0.header.biWidth, 32);
  EXPECT_EQ(p0.header.biHeight, 16);
  ASSERT_EQ(p0.rows.size(), 16u);
  EXPECT_EQ(p0.rows[15][15], 0x11);
  EXPECT_EQ(p0.rows[0][16], 0x22);
  EXPECT_EQ(decode(file, 1).rc, IMG_ERR_PAGE);
}

TEST(TiffReader, OffsetsCountFromAnEmbeddedHeader) {
  // A TIFF inside another file (an EPS preview): every offset counts from its own header, for
  // page 0 (start is the offset) and for another page (start is the page).
  TiffBuilder b;
  int s0 = b.blob({10, 11}), s1 = b.blob({20, 21, 22});
  basic_image(b.directory(), 2, 1, 8, 1, 1, s0);
  basic_image(b.directory(), 3, 1, 8, 1, 1, s1);
  std::vector<uint8_t> file(37, 0xEE);
  auto tiff = b.build();
  file.insert(file.end(), tiff.begin(), tiff.end());
  for (int page : {0, 1}) {
    testsupport::LineRecord r;
    imgkit::ScopedStream memory(imgkit::stream_open_memory(file.data(), static_cast<uint32_t>(file.size())));
    Decoded d = decoded_of(r, IMGLOW_decompress_bitmap(memory.fd(), 37, page, testsupport::record_line, &r,
                                                       testsupport::record_header));
    ASSERT_EQ(d.rc, 0) << page;
    EXPECT_EQ(d.rows[0][1], page == 0 ? 11 : 21);
  }
}

// ---- Tags ----------------------------------------------------------------------------------

TEST(TiffReader, ResolutionRules) {
  struct Case {
    uint32_t num, den, unit;
    int32_t dpi;
  } cases[] = {{300, 1, 2, 300}, {300, 0, 2, 300}, {100, 1, 3, 256}, {600, 2, 1, 300},
               // Absurd resolutions are bounded before the centimetre conversion and the
               // header's signed fields.
               {4000000000u, 1, 2, 1000000}, {4000000000u, 1, 3, 2567000}};
  for (const Case& c : cases) {
    TiffBuilder b;
    int s = b.blob({1, 2});
    Directory& d = b.directory();
    basic_image(d, 2, 1, 8, 1, 1, s);
    d.entries.push_back({282, kRational, {c.num, c.den}});
    d.entries.push_back({283, kRational, {c.num, c.den}});
    d.entries.push_back({296, kShort, {c.unit}});
    Decoded r = decode(b.build());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.header.biXPelsPerMeter, c.dpi) << c.num << "/" << c.den << " unit " << c.unit;
    EXPECT_EQ(r.header.biYPelsPerMeter, c.dpi);
  }
}

TEST(TiffReader, StateOfOneFileDoesNotReachTheNext) {
  // A file with resolution and YCbCr subsampling, then one with neither.
  TiffBuilder a;
  int s = a.blob({100, 100, 128, 128});
  Directory& d = a.directory();
  basic_image(d, 2, 1, 8, 3, 6, s);
  d.entries.push_back({282, kRational, {300, 1}});
  d.entries.push_back({283, kRational, {300, 1}});
  d.entries.push_back({530, kShort, {2, 1}});
  Decoded first = decode(a.build());
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.header.biXPelsPerMeter, 300);
  EXPECT_EQ(first.rows[0][0], 100);  // two grey pixels of Y 100

  TiffBuilder b;
  int t = b.blob({1, 2, 3, 4, 5, 6});
  basic_image(b.directory(), 2, 1, 8, 3, 2, t);
  Decoded second = decode(b.build());
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.header.biXPelsPerMeter, 0);
  EXPECT_EQ(second.rows[0], (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST(TiffReader, SubsamplingBelongsToYCbCrPages) {
  // Page 0 YCbCr 2 x 1, page 1 RGB without the tag, page 2 YCbCr without it: the RGB page keeps
  // its three bytes a pixel, the later YCbCr page still has the earlier subsampling.
  TiffBuilder b;
  int ycc = b.blob({100, 100, 128, 128});
  int rgb = b.blob({1, 2, 3, 4, 5, 6});
  Directory& p0 = b.directory();
  basic_image(p0, 2, 1, 8, 3, 6, ycc);
  p0.entries.push_back({530, kShort, {2, 1}});
  basic_image(b.directory(), 2, 1, 8, 3, 2, rgb);
  basic_image(b.directory(), 2, 1, 8, 3, 6, ycc);
  auto file = b.build();
  Decoded r = decode(file, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
  Decoded y = decode(file, 2);
  ASSERT_EQ(y.rc, 0);
  EXPECT_EQ(y.rows[0], (std::vector<uint8_t>{100, 100, 100, 100, 100, 100, 0, 0}));
}

TEST(TiffReader, ArtistAndDateEndInsideTheirBuffers) {
  TiffBuilder b;
  int s = b.blob({1, 2});
  std::string artist(300, 'a'), date(60, '1');
  Directory& d = b.directory();
  basic_image(d, 2, 1, 8, 1, 1, s);
  d.entries.push_back({306, kAscii, {}, std::vector<uint8_t>(date.begin(), date.end())});
  d.entries.push_back({315, kAscii, {}, std::vector<uint8_t>(artist.begin(), artist.end())});
  ASSERT_EQ(decode(b.build()).rc, 0);
  EXPECT_EQ(std::strlen(imgkit::settings().bitmap_name), imgkit::kBitmapNameSize - 1u);
  EXPECT_EQ(std::strlen(imgkit::settings().bitmap_date), imgkit::kBitmapDateSize - 1u);
}

TEST(TiffReader, ColourMapsAndGreyCurves) {
  // 4-bit palette: 16 entries per channel; the first map holds 8-bit values, the second 16-bit.
  for (bool wide : {false, true}) {
    TiffBuilder b;
    int s = b.blob({0x01});
    Directory& d = b.directory();
    basic_image(d, 2, 1, 4, 1, 3, s);
    std::vector<uint32_t> map(48);
    for (int i = 0; i < 16; ++i) {
      map[i] = wide ? (i * 16) << 8 : i * 16;  // red
      map[16 + i] = wide ? 0x8000 : 0x80;      // green
      map[32 + i] = wide ? 0xFF00 : 255;       // blue
    }
    d.entries.push_back({320, kShort, map});
    Decoded r = decode(b.build());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.palette[1].rgbRed, 16);
    EXPECT_EQ(r.palette[15].rgbRed, 240);
    EXPECT_EQ(r.palette[3].rgbGreen, 128);
    EXPECT_EQ(r.palette[3].rgbBlue, 255);
  }
  // A 16-bit map is taken as a whole: its dark values such as 179 stay dark (GraphicsMagick).
  {
    TiffBuilder b;
    int s = b.blob({0x01});
    Directory& d = b.directory();
    basic_image(d, 2, 1, 4, 1, 3, s);
    std::vector<uint32_t> map(48, 0xFFFF);
    map[1] = 179;
    d.entries.push_back({320, kShort, map});
    Decoded r = decode(b.build());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.palette[1].rgbRed, 0);
    EXPECT_EQ(r.palette[1].rgbGreen, 255);
  }
  // 2-bit palette: 4 entries a channel, the last map in the file; the indices come out as 4v.
  {
    TiffBuilder b;
    int s = b.blob({0x1B});  // 0, 1, 2, 3
    Directory& d = b.directory();
    basic_image(d, 4, 1, 2, 1, 3, s);
    d.entries.push_back({320, kShort, {0x0000, 0xFFFF, 0x0000, 0x8000, 0x0000, 0x0000, 0xFFFF, 0x8000,
                                       0x0000, 0x0000, 0x0000, 0x8000}});
    Decoded r = decode(b.build());
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.header.biBitCount, 4);
    EXPECT_EQ(r.rows[0], bytes_of({0x04, 0x8C, 0, 0}));
    const int want[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {128, 128, 128}};
    for (int v = 0; v < 4; ++v) {
      const IMG_RGBQUAD& q = r.palette[4 * v];
      EXPECT_EQ((std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue}), (std::vector<int>(want[v], want[v] + 3))) << v;
    }
  }
  // A grey response curve replaces the map: level 255 * 0.1^(curve / 2) for unit 0.
  TiffBuilder b;
  int s = b.blob({0x01});
  Directory& d = b.directory();
  basic_image(d, 2, 1, 4, 1, 3, s);
  std::vector<uint32_t> curve(48, 0);
  curve[1] = 1;
  curve[2] = 2;
  d.entries.push_back({290, kShort, {0}});
  d.entries.push_back({291, kShort, curve});
  d.entries.push_back({320, kShort, std::vector<uint32_t>(48, 7)});
  Decoded r = decode(b.build());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.palette[0].rgbRed, 255);
  EXPECT_EQ(r.palette[1].rgbRed, 80);  // 255 * 0.1^0.5 = 80.6
  EXPECT_EQ(r.palette[2].rgbBlue, 25);
}

// ---- Row conversion ------------------------------------------------------------------------

struct RowCase {
  const char* name;
  uint32_t width, bits, samples, photometric, predictor;
  std::vector<uint8_t> strip;
  int out_bits;
  std::vector<uint8_t> row;  // the first delivered row's pixel bytes
  bool big_endian = false;
};

class TiffRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(TiffRows, Converts) {
  const RowCase& c = GetParam();
  TiffBuilder b(c.big_endian);
  int s = b.blob(c.strip);
  Directory& d = b.directory();
  basic_image(d, c.width, 1, c.bits, c.samples, c.photometric, s);
  if (c.predictor != 1) d.entries.push_back({317, kShort, {c.predictor}});
  Decoded r = decode(b.build());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.header.biBitCount, c.out_bits);
  std::vector<uint8_t> pixels = r.rows[0];
  pixels.resize(std::min(pixels.size(), c.row.size()));
  EXPECT_EQ(pixels, c.row);
}

const RowCase kRowCases[] = {
    {"bilevel_white_is_zero", 8, 1, 1, 0, 1, {0x0F}, 1, {0xF0}},
    // Differences are undone before the inversion.
    {"grey_predictor_white_is_zero", 4, 8, 1, 0, 2, {10, 1, 1, 1}, 8, {245, 244, 243, 242}},
    {"rgb_predictor", 2, 8, 3, 2, 2, {10, 20, 30, 1, 2, 3}, 24, {30, 20, 10, 33, 22, 11}},
    {"rgba_drops_alpha", 1, 8, 4, 2, 1, {1, 2, 3, 4}, 24, {3, 2, 1}},
    {"cmyk_subtracts", 2, 8, 4, 5, 1, {10, 20, 30, 40, 200, 0, 0, 100}, 24, {185, 195, 205, 155, 155, 0}},
    // Two-bit value v is index 4v; the fifth pixel comes from the partly used last byte.
    {"grey_2bit", 5, 2, 1, 1, 1, {0x1B, 0xC0}, 4, {0x04, 0x8C, 0xC0}},
    // 16-bit samples by their high byte, which is second in a little-endian file.
    {"grey_16bit_ii", 2, 16, 1, 1, 1, {0x34, 0x12, 0x78, 0x56}, 8, {0x12, 0x56}},
    {"grey_16bit_mm", 2, 16, 1, 1, 1, {0x12, 0x34, 0x56, 0x78}, 8, {0x12, 0x56}, true},
    {"grey_alpha_first_sample", 2, 8, 2, 1, 1, {7, 255, 9, 0}, 8, {7, 9}},
    {"rgb_4bit", 2, 4, 3, 2, 1, {0x12, 0x34, 0x56}, 24, {0x30, 0x20, 0x10, 0x60, 0x50, 0x40}},
    // Without YCbCrSubSampling the data units are 2 x 2 (the tag's default): Y of the first
    // row, Y of the second, Cb, Cr.
    {"ycbcr_neutral", 2, 8, 3, 6, 1, {50, 60, 0, 0, 128, 128}, 24, {50, 50, 50, 60, 60, 60}},
    {"lab_white", 1, 8, 3, 8, 1, {255, 0, 0}, 24, {255, 254, 255}},
};

INSTANTIATE_TEST_SUITE_P(Tiff, TiffRows, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReader, RefusesRowsShorterThanTheHeader) {
  // Combinations whose converted rows would not fill the header's rows, or whose bit count
  // the library cannot hold: refused before the header is announced.
  struct Combo {
    uint32_t bits, samples, photometric;
  } combos[] = {{2, 3, 2}, {3, 1, 1}, {5, 1, 1}, {8, 5, 2}, {8, 0, 1}, {6, 3, 2},
                {0, 3, 6}, {0, 1, 1}, {8, 8193, 1}, {65535, 1, 1},
                // Sample sizes with no conversion: their rows are long enough, but their bytes
                // are no pixels. (12, 16 with alpha and 32 bits are narrowed to 8.)
                {24, 1, 1}, {24, 3, 2}, {64, 1, 1}};
  for (const Combo& c : combos) {
    TiffBuilder b;
    int s = b.blob(std::vector<uint8_t>(64, 0));
    basic_image(b.directory(), 4, 1, c.bits, c.samples, c.photometric, s);
    Decoded r = decode(b.build());
    EXPECT_EQ(r.rc, IMG_ERR_HEADER) << c.bits << " bits x " << c.samples << " samples";
    EXPECT_FALSE(r.header_seen);
  }
}

TEST(TiffReader, PlanesNeedThreeOrFourSamples) {
  // PlanarConfiguration is taken while three samples are known. A second SamplesPerPixel
  // entry after it (out of tag order) counts for nothing, the first one holds: the header is
  // that of three planes combined into colour rows, never of one plane taken for all.
  TiffBuilder b;
  int s = b.blob(std::vector<uint8_t>(16, 0));
  Directory& d = b.directory();
  d.entries = {{256, kLong, {4}}, {257, kLong, {1}}, {258, kShort, {8}}, {259, kShort, {1}}, {262, kShort, {2}},
               {273, kLong, {0}, {}, s}, {277, kShort, {3}}, {284, kShort, {2}}, {277, kShort, {1}}};
  Decoded r = decode(b.build());
  ASSERT_TRUE(r.header_seen);
  EXPECT_EQ(r.header.biBitCount, 24);
}

TEST(TiffReader, UnknownCompressionIsRefused) {
  TiffBuilder b;
  int s = b.blob({1, 2});
  basic_image(b.directory(), 2, 1, 8, 1, 1, s, 34676);  // SGI LogLuv
  Decoded r = decode(b.build());
  EXPECT_EQ(r.rc, IMG_ERR_FORMAT);
  EXPECT_FALSE(r.header_seen);
}

// ---- Strip seeking -------------------------------------------------------------------------

TEST(TiffReader, StripOffsetsAsTwoShorts) {
  TiffBuilder b;
  b.blob({});
  std::vector<uint8_t> data = {1, 2, 3, 4};
  int s = b.blob(data);
  (void)s;
  Directory& d = b.directory();
  d.entries = {{256, kLong, {2}}, {257, kLong, {2}}, {258, kShort, {8}}, {259, kShort, {1}},
               {262, kShort, {1}}, {273, kShort, {10, 8}}, {277, kShort, {1}}, {278, kShort, {1}}};
  Decoded r = decode(b.build());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[0][0], 3);  // strip 0 at 10
  EXPECT_EQ(r.rows[1][0], 1);  // strip 1 at 8
}

TEST(TiffReader, StripsBeyondTheTableAreAnError) {
  // Three rows of one row per strip, but a single strip offset.
  TiffBuilder b;
  int s = b.blob({1, 2, 3, 4, 5, 6});
  Directory& d = b.directory();
  basic_image(d, 2, 3, 8, 1, 1, s);
  d.entries.push_back({278, kShort, {1}});
  EXPECT_EQ(decode(b.build()).rc, IMG_ERR_HEADER);
}

TEST(TiffReader, RowsPerStripZeroIsTheWholeImage) {
  for (uint32_t compression : {1u, 32773u, 5u}) {
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> data = compression == 1 ? pixels
                                : compression == 5 ? lzw_encode(pixels)
                                                   : std::vector<uint8_t>{1, 1, 2, 1, 3, 4, 1, 5, 6};
    TiffBuilder b;
    int s = b.blob(data);
    Directory& d = b.directory();
    basic_image(d, 2, 3, 8, 1, 1, s, compression);
    d.entries.push_back({278, kShort, {0}});
    Decoded r = decode(b.build());
    ASSERT_EQ(r.rc, 0) << compression;
    ASSERT_EQ(r.rows.size(), 3u) << compression;
    EXPECT_EQ(r.rows[2][1], 6) << compression;
  }
}

// ---- PackBits ------------------------------------------------------------------------------

TEST(TiffPackBits, ControlsAndRowEnds) {
  // 128 is a no-op; a run that passes the row's end is cut there, not carried on.
  TiffBuilder b;
  int s = b.blob({128, 0x02, 7, 8, 9, 0xFD, 5,  // row 0: 7 8 9 5 (the run of 4 cut to 1)
                  0x81, 1});                    // row 1: a run of 128 into a row of 4
  basic_image(b.directory(), 4, 2, 8, 1, 1, s, 32773);
  Decoded r = decode(b.build());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{7, 8, 9, 5}));
  EXPECT_EQ(r.rows[1], (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(TiffPackBits, TheSameRowsWhateverTheByteCountSays) {
  // A strip read whole by its count hands over to the stream at the first run the count does
  // not hold in full; a count of 0 or one past the file leaves it all to the stream.
  const std::vector<uint8_t> data = {128, 0x02, 7, 8, 9, 0xFD, 5, 0x81, 1, 0x01, 4, 4, 0xFE, 9};
  auto with_count = [&](int count) {
    TiffBuilder b;
    int s = b.blob(data);
    Directory& d = b.directory();
    basic_image(d, 4, 3, 8, 1, 1, s, 32773);
    if (count >= 0) d.entries.push_back({279, kLong, {static_cast<uint32_t>(count)}});
    return b.build();
  };
  Decoded reference = decode(with_count(-1));
  ASSERT_EQ(reference.rc, 0);
  ASSERT_EQ(reference.rows.size(), 3u);
  EXPECT_EQ(reference.rows[2], (std::vector<uint8_t>{4, 4, 9, 9}));
  const int exact = static_cast<int>(data.size());
  for (int count : {exact, exact - 1, exact - 3, 4, 1, 0, 1 << 20}) {
    SCOPED_TRACE(count);
    Decoded r = decode(with_count(count));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, reference.rows);
  }
}

TEST(TiffPackBits, LongRunsIntoANarrowRowStayInside) {
  // Width 1 with literal runs of 128 bytes: the row buffer must take the run's overshoot.
  std::vector<uint8_t> data;
  for (int row = 0; row < 4; ++row) {
    data.push_back(127);
    for (int i = 0; i < 128; ++i) data.push_back(static_cast<uint8_t>(row * 10 + i));
  }
  TiffBuilder b;
  int s = b.blob(data);
  basic_image(b.directory(), 1, 4, 8, 1, 1, s, 32773);
  Decoded r = decode(b.build());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[3][0], 30);
}

// Runs of every length of both kinds and no-ops, into rows narrower and wider than a run, with
// the file ending inside the data: every row must be what one row buffer decoded run by run
// holds, a row cut short keeping the earlier row's bytes after the cut, whether the strip is
// read whole by its count or run by run from the stream.
TEST(TiffPackBits, EveryRunLengthAndAnEndInsideTheData) {
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<uint8_t> data;
  for (int i = 0; i < 900; ++i) {
    const uint32_t kind = next(9), len = next(4) ? 1 + next(40) : 1 + next(128);
    if (kind == 0) {
      data.push_back(128);
    } else if (kind < 5) {
      data.push_back(static_cast<uint8_t>(len - 1));
      for (uint32_t k = 0; k < len; ++k) data.push_back(static_cast<uint8_t>(next(256)));
    } else {
      data.push_back(static_cast<uint8_t>(257 - std::max<uint32_t>(len, 2)));
      data.push_back(static_cast<uint8_t>(next(256)));
    }
  }
  // One row buffer decoded run by run; a row the data stop in keeps what the buffer held.
  auto reference = [](const std::vector<uint8_t>& packed, uint32_t width, uint32_t rows) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(width, 0);
    size_t p = 0;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t done = 0; done < width && p < packed.size();) {
        const uint32_t n = packed[p++];
        if (n < 128) {
          const size_t len = n + 1, take = std::min<size_t>(len, width - done);
          const size_t got = std::min(take, packed.size() - p);
          std::copy_n(packed.begin() + static_cast<long>(p), got, row.begin() + done);
          done += static_cast<uint32_t>(got);
          p = std::min(packed.size(), p + len);
          if (got < take) break;
        } else if (n > 128) {
          if (p == packed.size()) break;
          const uint32_t take = std::min(257 - n, width - done);
          std::fill_n(row.begin() + done, take, packed[p++]);
          done += take;
        }
      }
      out.push_back(row);
    }
    return out;
  };
  for (uint32_t width : {1u, 5u, 31u, 32u, 33u, 47u, 130u, 300u}) {
    const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(40, data.size() / width));
    for (size_t cut : {data.size(), data.size() / 2 + 1, data.size() / 3, size_t{7}}) {
      for (bool counted : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << ", data cut to " << cut << (counted ? ", counted" : ""));
        const std::vector<uint8_t> packed(data.begin(), data.begin() + static_cast<long>(cut));
        // The directory first and the strip at the end of the file, where the data stop.
        auto file_with_strip_at = [&](uint32_t at) {
          TiffBuilder b;
          Directory& d = b.directory();
          basic_image(d, width, rows, 8, 1, 1, -1, 32773);
          for (Entry& e : d.entries) {
            if (e.tag == 273) e.values = {at};
          }
          if (counted) d.entries.push_back({279, kLong, {static_cast<uint32_t>(data.size())}});
          return b.build();
        };
        std::vector<uint8_t> file = file_with_strip_at(0);
        file = file_with_strip_at(static_cast<uint32_t>(file.size()));
        file.insert(file.end(), packed.begin(), packed.end());
        Decoded r = decode(file);
        ASSERT_EQ(r.rc, 0);
        const auto expected = reference(packed, width, rows);
        ASSERT_EQ(r.rows.size(), expected.size());
        for (uint32_t y = 0; y < rows; ++y) {
          ASSERT_GE(r.rows[static_cast<int>(y)].size(), width);
          EXPECT_TRUE(std::equal(expected[y].begin(), expected[y].end(), r.rows[static_cast<int>(y)].begin())) << "row " << y;
        }
      }
    }
  }
}

TEST(TiffPackBits, EmptyFirstStripIsARead) {
  TiffBuilder b;
  b.blob({});
  Directory& d = b.directory();
  d.entries = {{256, kLong, {2}}, {257, kLong, {1}}, {258, kShort, {8}}, {259, kShort, {32773}},
               {262, kShort, {1}}, {273, kLong, {100000}}, {277, kShort, {1}}};
  EXPECT_EQ(decode(b.build()).rc, IMG_ERR_READ);
}

// ---- LZW -----------------------------------------------------------------------------------

std::vector<uint8_t> lzw_file(uint32_t w, uint32_t h, const std::vector<std::vector<uint8_t>>& strips, uint32_t rps) {
  TiffBuilder b;
  std::vector<uint32_t> offsets;
  for (const auto& s : strips) b.blob(s);
  Directory& d = b.directory();
  d.entries = {{256, kLong, {w}}, {257, kLong, {h}}, {258, kShort, {8}}, {259, kShort, {5}}, {262, kShort, {1}}};
  uint32_t at = 8;
  for (const auto& s : strips) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(s.size() + (s.size() & 1));
  }
  d.entries.push_back({273, kLong, offsets});
  d.entries.push_back({277, kShort, {1}});
  d.entries.push_back({278, kLong, {rps}});
  return b.build();
}

TEST(TiffLzw, FullTableWithoutClearDecodes) {
  // 64 KiB of few symbols coded without Clear: the table fills and stays full.
  std::vector<uint8_t> pixels = noise(256 * 256, 7);
  Decoded r = decode(lzw_file(256, 256, {lzw_encode(pixels, false)}, 256));
  ASSERT_EQ(r.rc, 0);
  for (int y : {0, 100, 255}) {
    EXPECT_EQ(r.rows[y], std::vector<uint8_t>(pixels.begin() + y * 256, pixels.begin() + y * 256 + 256)) << y;
  }
  Decoded with_clears = decode(lzw_file(256, 256, {lzw_encode(pixels, true)}, 256));
  ASSERT_EQ(with_clears.rc, 0);
  EXPECT_EQ(with_clears.rows[255], r.rows[255]);
}

TEST(TiffLzw, StringsOlderThanTheOutputWindow) {
  // Strips of several hundred KiB coded without Clear: the strings of the full table are
  // defined in the first KiB and used to the end, long after the output that held them has
  // been dropped. A short block repeated makes them long. The strip's last rows are left out,
  // so End of Information repeats the bytes of the unfinished row over the row before them,
  // also when it comes just after the decoder has dropped old output (the second case ends
  // 300 bytes into the row after the first 256 KiB).
  constexpr uint32_t kWidth = 512, kRows = 800;
  std::vector<uint8_t> block(61);
  uint32_t seed = 3;
  for (auto& x : block) x = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (size_t coded : {size_t{kWidth} * 700, size_t{kWidth} * 512 + 300}) {
    std::vector<uint8_t> pixels(coded);
    for (size_t i = 0; i < coded; ++i) pixels[i] = block[i % block.size()];
    Decoded r = decode(lzw_file(kWidth, kRows, {lzw_encode(pixels, false)}, kRows));
    ASSERT_EQ(r.rc, 0) << coded;
    ASSERT_EQ(r.rows.size(), kRows) << coded;
    const size_t whole = coded / kWidth, partial = coded % kWidth;
    std::vector<uint8_t> repeated(pixels.begin() + (whole - 1) * kWidth, pixels.begin() + whole * kWidth);
    std::copy(pixels.end() - partial, pixels.end(), repeated.begin());
    for (uint32_t y = 0; y < kRows; ++y) {
      const std::vector<uint8_t> want =
          y < whole ? std::vector<uint8_t>(pixels.begin() + y * kWidth, pixels.begin() + (y + 1) * kWidth) : repeated;
      ASSERT_EQ(r.rows[y], want) << coded << " row " << y;
    }
  }
}

TEST(TiffLzw, BadStrips) {
  std::vector<uint8_t> row0 = {1, 2, 3, 4}, row1 = {5, 6, 7, 8};
  auto good0 = lzw_encode(row0), good1 = lzw_encode(row1);
  CodeWriter no_clear;
  no_clear.put(1, 9);
  no_clear.put(257, 9);
  no_clear.finish();
  CodeWriter high_after_clear;  // the code after Clear must name a byte
  high_after_clear.put(256, 9);
  high_after_clear.put(300, 9);
  high_after_clear.finish();
  CodeWriter beyond_next;  // 259 when 258 is the next free code
  beyond_next.put(256, 9);
  beyond_next.put(1, 9);
  beyond_next.put(259, 9);
  beyond_next.finish();
  for (const auto& bad : {no_clear.out, high_after_clear.out, beyond_next.out}) {
    // A damaged strip of a full RowsPerStrip is passed over, the next strip still decodes.
    Decoded passed = decode(lzw_file(4, 2, {bad, good1}, 1));
    ASSERT_EQ(passed.rc, 0);
    EXPECT_EQ(passed.rows.count(0), 0u);
    EXPECT_EQ(passed.rows[1], row1);
    // The last, shorter strip is not passed over.
    EXPECT_EQ(decode(lzw_file(4, 3, {good0, bad}, 2)).rc, IMG_ERR_HEADER);
    // Nor is a strip that holds the whole image, or every strip of it: that is no picture.
    EXPECT_EQ(decode(lzw_file(4, 1, {bad}, 1)).rc, IMG_ERR_HEADER);
    EXPECT_EQ(decode(lzw_file(4, 2, {bad, bad}, 1)).rc, IMG_ERR_HEADER);
  }
  // A callback's failure is never passed over.
  EXPECT_EQ(decode(lzw_file(4, 2, {good0, good1}, 1), 0, 0).rc, -5);
}

TEST(TiffLzw, EarlyEndRepeatsTheRowAndKwKwK) {
  // "aaaaaaa" codes as a, 258 (aa, a code defined by its own use), 259, ...; the strip's three
  // rows get one row of data and then End of Information.
  std::vector<uint8_t> row(7, 'a');
  Decoded r = decode(lzw_file(7, 3, {lzw_encode(row)}, 3));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.rows.size(), 3u);
  for (auto& [n, got] : r.rows) {
    got.resize(row.size());
    EXPECT_EQ(got, row) << n;
  }
}

TEST(TiffLzw, WidthGrowsOneCodeEarly) {
  // Enough distinct pairs to pass entry 510, 1022 and 2046: every width change is exercised.
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 3000; ++i) pixels.push_back(static_cast<uint8_t>(i * 7 + i / 256));
  Decoded r = decode(lzw_file(3000, 1, {lzw_encode(pixels)}, 1));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[0], pixels);
}

// ---- Separate planes -----------------------------------------------------------------------

TEST(TiffPlanes, MatchChunkyAndLeaveNoFile) {
  TiffBuilder b;
  int s = b.blob({1, 2, 3, 4, 5, 6});  // red plane 1 2, green 3 4, blue 5 6
  Directory& d = b.directory();
  d.entries = {{256, kLong, {2}}, {257, kLong, {1}}, {258, kShort, {8, 8, 8}}, {259, kShort, {1}},
               {262, kShort, {2}}, {273, kLong, {8, 10, 12}}, {277, kShort, {3}}, {284, kShort, {2}}};
  (void)s;
  auto file = b.build();
  PrivateTemp temp;
  Decoded r = decode(file);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rows[0], (std::vector<uint8_t>{5, 3, 1, 6, 4, 2, 0, 0}));
  EXPECT_EQ(temp.files(), 0);
  EXPECT_EQ(decode(file, 0, 0).rc, -5);
  EXPECT_EQ(temp.files(), 0);
}

}  // namespace

// A tag given twice counts as first given, as libtiff takes it (tifftopnm agrees).
TEST(TiffReader, ATagGivenTwiceCountsOnce) {
  struct Case {
    const char* what;
    uint16_t tag;
    uint32_t first, second;
  } cases[] = {
      {"two ImageWidths", 256, 4, 2},
      {"two BitsPerSample", 258, 8, 4},
      {"two Photometrics", 262, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tifftest::TiffBuilder b;
    int strip = b.blob({10, 20, 30, 40, 50, 60, 70, 80});
    tifftest::Directory& d = b.directory();
    tifftest::basic_image(d, 4, 2, 8, 1, 1, strip);
    for (auto& e : d.entries) {
      if (e.tag == c.tag) e.values = {c.first};
    }
    // The second entry right after the first, as writers that repeat a tag leave it.
    for (size_t i = 0; i < d.entries.size(); ++i) {
      if (d.entries[i].tag == c.tag) {
        d.entries.insert(d.entries.begin() + static_cast<long>(i) + 1, tifftest::Entry(c.tag, tifftest::kShort, {c.second}));
        break;
      }
    }
    std::vector<uint8_t> file = b.build();
    tifftest::Decoded got = tifftest::decode(file);
    ASSERT_GE(got.rc, 0);
    EXPECT_EQ(got.header.biWidth, 4);
    EXPECT_EQ(got.header.biBitCount, 8);
    ASSERT_EQ(got.rows.size(), 2u);
    EXPECT_EQ(got.rows[1][0], 50) << "the second row starts at the fifth byte";
    EXPECT_EQ(got.palette[10].rgbRed, 10) << "BlackIsZero: the grey ramp";
    if (testsupport::have_program("tifftopnm")) {
      testsupport::TempDir dir;
      std::string path = dir.file("twice.tif"), out = dir.file("twice.pnm");
      testsupport::write_file(path, file);
      ASSERT_EQ(testsupport::run("tifftopnm '" + path + "' > '" + out + "' 2>/dev/null"), 0);
      testsupport::Picture theirs;
      ASSERT_TRUE(testsupport::read_pnm(out, &theirs));
      EXPECT_EQ(theirs.width, 4);
      EXPECT_EQ(theirs.pixels[4], 50);
    }
  }
}
