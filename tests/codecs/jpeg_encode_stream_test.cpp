// The JPEG encoder's streams byte by byte: headers, golden entropy-coded data of tiny images
// (worked out by hand where the blocks are flat), the quality tables and Huffman tables
// against libjpeg's cjpeg, and the writer's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "codecs/jpeg/jpeg_encode.h"
#include "coding/jpeg_fdct.h"
#include "core/cpu_features.h"
#include "jpeg_encode_fixtures.h"
#include "support/test_support.h"

using jpegtest::Segment;
using jpegtest::Source;

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

Source flat(int width, int height, int bits, uint8_t r, uint8_t g, uint8_t b) {
  Source s(width, height, bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (bits == 24) s.set_rgb(x, y, r, g, b);
      else s.set_index(x, y, r);
    }
  }
  return s;
}

// Golden entropy-coded data. Flat blocks by hand: grey 128 is level 0, so DC size 0 ("00")
// and end of block ("1010"), padded with zeros to 16 bits: 28 00. White at quality 50: Y = 128
// gives DC 1024 / 16 = 64 (size 7: 11110 1000000) and EOB, the padding block's difference 0
// and EOB, then Cb = -2, whose DC -16 truncates to 0 under 17, and Cr 0 (00 00 each): F4 0A 28 00.
struct Golden {
  const char* name;
  Source source;
  int quality;
  const char* scan;
};

TEST(JpegEncodeStream, GoldenScans) {
  const Golden cases[] = {
      {"grey 8x8 level 128", flat(8, 8, 8, 128, 0, 0), 50, "2800"},
      {"white 8x8", flat(8, 8, 24, 255, 255, 255), 50, "F40A2800"},
      {"1x1", jpegtest::smooth_rgb(1, 1), 75, "F3DA2BE80E10"},
      {"17x9", jpegtest::smooth_rgb(17, 9), 75,
       "CFB5D0E4930238B02B6ED3C3091E0CBC9A75B17F5DFDFD7F769448CA31FCB648D0FEC587FE7951FD8B0FFCF2AE2FF5832FFE4"
       "3EB3EB92EE5DD3FFD50ABD1FDF15CB9DFFC8BE07E6792FC45FA2BE58FB10000"},
  };
  for (const Golden& g : cases) {
    std::vector<uint8_t> stream = jpegtest::encode(g.source, g.quality);
    ASSERT_GE(stream.size(), 4u) << g.name;
    EXPECT_EQ(hex(jpegtest::scan_data(stream)), g.scan) << g.name;
    EXPECT_EQ(hex({stream.end() - 2, stream.end()}), "FFD9") << g.name;
  }
}

// A grey stream whole: SOI, APP0 (density 96 x 96 for an unknown resolution), both
// quantisation tables, a one-component frame, the two luminance Huffman tables, the scan.
TEST(JpegEncodeStream, GreyStreamWhole) {
  std::vector<uint8_t> stream = jpegtest::encode(flat(8, 8, 8, 128, 0, 0), 50);
  EXPECT_EQ(hex(stream),
            "FFD8FFE000104A46494600010001006000600000FFDB008400100B0C0E0C0A100E0D0E1211101318281A1816161831"
            "23251D283A333D3C3933383740485C4E404457453738506D51575F626768673E4D71797064785C6567630111121218"
            "15182F1A1A2F6342384263636363636363636363636363636363636363636363636363636363636363636363636363"
            "63636363636363636363636363FFC0000B080008000801011100FFC4001F0000010501010101010100000000000000"
            "000102030405060708090A0BFFC400B5100002010303020403050504040000017D0102030004110512213141061351"
            "6107227114328191A1082342B1C11552D1F02433627282090A161718191A25262728292A3435363738393A43444546"
            "4748494A535455565758595A636465666768696A737475767778797A838485868788898A92939495969798999AA2A3"
            "A4A5A6A7A8A9AAB2B3B4B5B6B7B8B9BAC2C3C4C5C6C7C8C9CAD2D3D4D5D6D7D8D9DAE1E2E3E4E5E6E7E8E9EAF1F2F3"
            "F4F5F6F7F8F9FAFFDA0008010100003F002800FFD9");
}

TEST(JpegEncodeStream, ColourSegments) {
  Source s = jpegtest::smooth_rgb(17, 9);
  s.header.bmi.biXPelsPerMeter = 300;
  s.header.bmi.biYPelsPerMeter = 150;
  std::vector<Segment> list = jpegtest::segments(jpegtest::encode(s, 75));
  const uint8_t markers[] = {0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
  const size_t lengths[] = {14, 130, 15, 29, 179, 29, 179, 10};
  ASSERT_EQ(list.size(), 8u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].marker, markers[i]) << i;
    EXPECT_EQ(list[i].payload.size(), lengths[i]) << i;
  }
  EXPECT_EQ(hex(list[0].payload), "4A46494600010001012C00960000");
  EXPECT_EQ(hex(list[2].payload), "080009001103012100021101031101");
  EXPECT_EQ(hex({list[3].payload.begin(), list[3].payload.begin() + 1}), "00");
  EXPECT_EQ(hex({list[4].payload.begin(), list[4].payload.begin() + 1}), "10");
  EXPECT_EQ(hex({list[5].payload.begin(), list[5].payload.begin() + 1}), "01");
  EXPECT_EQ(hex({list[6].payload.begin(), list[6].payload.begin() + 1}), "11");
  EXPECT_EQ(hex(list[7].payload), "03010002110311003F00");
}

TEST(JpegEncodeStream, Densities) {
  struct Case {
    int32_t x, y;
    const char* densities;  // X, Y as written
  } cases[] = {{0, 0, "00600060"}, {300, 300, "012C012C"}, {0, 200, "00600060"}, {72, 0, "00480000"}};
  for (const Case& c : cases) {
    Source s = flat(8, 8, 24, 1, 2, 3);
    s.header.bmi.biXPelsPerMeter = c.x;
    s.header.bmi.biYPelsPerMeter = c.y;
    std::vector<Segment> list = jpegtest::segments(jpegtest::encode(s, 50));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(hex({list[0].payload.begin() + 7, list[0].payload.begin() + 12}), "01" + std::string(c.densities)) << c.x;
  }
}

TEST(JpegEncodeStream, QualityScaling) {
  struct Case {
    int quality;
    uint8_t luminance_first, luminance_last, chrominance_first, chrominance_last;
  } cases[] = {
      {-7, 255, 255, 255, 255}, {0, 255, 255, 255, 255}, {1, 255, 255, 255, 255},
      {25, 32, 198, 34, 198},   {50, 16, 99, 17, 99},    {75, 8, 50, 9, 50},
      {100, 1, 1, 1, 1},        {150, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    uint8_t luminance[64], chrominance[64];
    imgkit::jpeg_quality_tables(c.quality, luminance, chrominance);
    EXPECT_EQ(luminance[0], c.luminance_first) << c.quality;
    EXPECT_EQ(luminance[63], c.luminance_last) << c.quality;
    EXPECT_EQ(chrominance[0], c.chrominance_first) << c.quality;
    EXPECT_EQ(chrominance[63], c.chrominance_last) << c.quality;
  }
}

// Tables by id from the DQT and DHT segments of a stream, whatever way they are grouped.
struct Tables {
  std::map<int, std::vector<uint8_t>> quant;    // id -> 64 entries, zigzag
  std::map<int, std::vector<uint8_t>> huffman;  // class << 4 | id -> counts and symbols
};

Tables tables_of(const std::vector<uint8_t>& stream) {
  Tables t;
  for (const Segment& s : jpegtest::segments(stream)) {
    const std::vector<uint8_t>& p = s.payload;
    for (size_t i = 0; s.marker == 0xDB && i + 65 <= p.size(); i += 65) {
      t.quant[p[i] & 15] = std::vector<uint8_t>(p.begin() + long(i + 1), p.begin() + long(i + 65));
    }
    for (size_t i = 0; s.marker == 0xC4 && i + 17 <= p.size();) {
      size_t n = 0;
      for (int k = 0; k < 16; ++k) n += p[i + 1 + k];
      if (i + 17 + n > p.size()) break;
      t.huffman[p[i]] = std::vector<uint8_t>(p.begin() + long(i + 1), p.begin() + long(i + 17 + n));
      i += 17 + n;
    }
  }
  return t;
}

// libjpeg scales the same example tables with the same formula and writes the same Huffman
// tables unless asked to optimise them: an independent check of every table entry.
TEST(JpegEncodeStream, TablesMatchCjpeg) {
  if (!testsupport::have_program("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm"), jpg = dir.file("c.jpg");
  testsupport::write_file(ppm, {'P', '6', '\n', '8', ' ', '8', '\n', '2', '5', '5', '\n'});
  {
    std::vector<uint8_t> bytes = testsupport::read_file(ppm);
    bytes.resize(bytes.size() + 192, 77);
    testsupport::write_file(ppm, bytes);
  }
  for (int quality : {1, 10, 25, 50, 75, 90, 100}) {
    ASSERT_EQ(testsupport::run("cjpeg -baseline -quality " + std::to_string(quality) + " -sample 2x1 " + ppm +
                               " > " + jpg + " 2>/dev/null"), 0);
    Tables theirs = tables_of(testsupport::read_file(jpg));
    Tables ours = tables_of(jpegtest::encode(jpegtest::smooth_rgb(8, 8), quality));
    EXPECT_EQ(ours.quant, theirs.quant) << quality;
    EXPECT_EQ(ours.huffman, theirs.huffman) << quality;
    EXPECT_EQ(ours.quant.size(), 2u);
    EXPECT_EQ(ours.huffman.size(), 4u);
  }
}

// The rows below the image repeat its last row, and the columns right of it its last pixel:
// an image that repeats them itself codes to the same data.
TEST(JpegEncodeStream, PaddingRepeatsTheLastRowAndColumn) {
  Source small = jpegtest::smooth_rgb(17, 9);
  Source big(32, 16, 24);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = &small.rows[size_t{small.stride} * std::min(y, 8) + 3 * size_t(std::min(x, 16))];
      big.set_rgb(x, y, p[2], p[1], p[0]);
    }
  }
  EXPECT_EQ(jpegtest::scan_data(jpegtest::encode(small, 90)), jpegtest::scan_data(jpegtest::encode(big, 90)));
}

TEST(JpegEncodeStream, ComponentsFollowThePalette) {
  struct Case {
    const char* name;
    int bits;
    int non_grey_entry;  // -1: all grey
    uint8_t components;
  } cases[] = {{"grey ramp", 8, -1, 1}, {"one unused colour entry", 8, 255, 3}, {"24-bit", 24, -1, 3}};
  for (const Case& c : cases) {
    Source s = flat(16, 8, c.bits, 40, 40, 40);
    if (c.non_grey_entry >= 0) s.set_palette(c.non_grey_entry, 10, 20, 30);
    std::vector<Segment> list = jpegtest::segments(jpegtest::encode(s, 50));
    ASSERT_GE(list.size(), 3u) << c.name;
    EXPECT_EQ(list[2].payload[5], c.components) << c.name;
  }
}

TEST(JpegEncodeStream, Refusals) {
  struct Case {
    const char* name;
    int width, height, bits;
    int result;
  } cases[] = {
      {"1-bit", 8, 8, 1, IMG_ERR_DEPTH},
      {"4-bit", 8, 8, 4, IMG_ERR_DEPTH},
      {"taller than the frame header holds", 8, 65536, 24, IMG_ERR_HEADER},
      {"colour wider than the line limit", 21713, 1, 24, IMG_ERR_MEMORY},
      {"grey wider than the line limit", 65177, 1, 8, IMG_ERR_MEMORY},
  };
  for (const Case& c : cases) {
    Source s(c.width, c.height > 16 ? 1 : c.height, c.bits);
    s.header.bmi.biHeight = c.height;
    int result = 0;
    std::vector<uint8_t> stream = jpegtest::encode(s, 50, &result);
    EXPECT_EQ(result, c.result) << c.name;
  }
  // The widest images the limit lets through.
  for (auto [width, bits] : {std::pair{21712, 24}, std::pair{65176, 8}}) {
    int result = 0;
    jpegtest::encode(Source(width, 1, bits), 50, &result);
    EXPECT_GT(result, 0) << width;
  }
}

TEST(JpegEncodeStream, FetchErrorsAndShortWrites) {
  Source s = jpegtest::smooth_rgb(40, 40);
  s.fetch_error = -42;
  s.fetch_error_after = 20;
  int result = 0;
  jpegtest::encode(s, 50, &result);
  EXPECT_EQ(result, -42);

  // A memory target that ends inside the headers, and one inside the scan.
  Source t = jpegtest::smooth_rgb(64, 64);
  for (uint32_t room : {100u, 700u}) {
    std::vector<uint8_t> out(room);
    int r = IMGLOW_save_bitmap_mem_len(out.data(), room, &t.header.bmi, IMG_TYPE_JPEG,
                                       [](void* c, uint8_t* b, int line, int n) {
                                         auto* src = static_cast<Source*>(c);
                                         std::memcpy(b, &src->rows[size_t{src->stride} * line], size_t(n));
                                         return 0;
                                       },
                                       &t);
    EXPECT_EQ(r, IMG_ERR_WRITE) << room;
  }
}

}  // namespace

namespace {

// The vector paths (colour conversion, transform, quantisation) write the same bytes as the
// scalar ones, on noise that reaches every sample value, at a low and a high quality.
TEST(JpegEncodeStream, VectorAndScalarPathsAgree) {
  for (auto [width, height, bits] : {std::tuple{67, 21, 24}, std::tuple{33, 17, 8}, std::tuple{16, 8, 24}}) {
    Source s(width, height, bits);
    unsigned seed = static_cast<unsigned>(width);
    for (int i = 0; i < 256 && bits == 8; ++i) s.set_palette(i, uint8_t(i * 7), uint8_t(i * 13), uint8_t(255 - i));
    for (uint8_t& b : s.rows) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 23);
    }
    for (int quality : {20, 100}) {
      std::vector<uint8_t> vector_stream = jpegtest::encode(s, quality);
      bool previous = imgkit::use_vector_paths(false);
      std::vector<uint8_t> scalar_stream = jpegtest::encode(s, quality);
      imgkit::use_vector_paths(previous);
      EXPECT_EQ(vector_stream, scalar_stream) << width << "x" << height << " q" << quality;
    }
  }
}

}  // namespace
