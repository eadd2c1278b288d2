// The baseline decoder on streams built here, where every coefficient is known and the output is
// predicted exactly; then the malformed and refused streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_decode.h"
#include "core/cpu_features.h"
#include "core/stream.h"
#include "imgkit.h"
#include "jpeg_stream_builder.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

using jpegtest::Block;
using jpegtest::build_stream;
using jpegtest::ComponentSpec;
using jpegtest::dc_block;
using jpegtest::StreamSpec;

namespace {

struct Decoded {
  int result = 0;
  bool header_seen = false;
  IMG_IMAGEHEADER header{};
  // The packed header's fields, copied out so that tests can bind references to them.
  int width = 0, height = 0, bits = 0, dpi_x = 0, dpi_y = 0;
  uint32_t size_image = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int> row_bytes;

  uint8_t grey(int x, int y) const { return rows[y][x]; }
  // Red, green, blue of a 24-bit row.
  std::array<int, 3> rgb(int x, int y) const {
    const uint8_t* p = rows[y].data() + 3 * x;
    return {p[2], p[1], p[0]};
  }
};

// The decode as the tests read it, from what the line sink recorded.
Decoded from_record(const testsupport::LineRecord& r) {
  Decoded d;
  d.result = r.in_order() ? r.result : -100;  // rows come top first, once each
  d.header_seen = r.header_seen;
  d.header = r.header;
  const IMG_BITMAPINFOHEADER& h = r.header.bmi;
  d.width = h.biWidth;
  d.height = h.biHeight;
  d.bits = h.biBitCount;
  d.dpi_x = h.biXPelsPerMeter;
  d.dpi_y = h.biYPelsPerMeter;
  d.size_image = h.biSizeImage;
  size_t delivered = std::min(r.order.size(), r.rows.size());
  d.rows.assign(r.rows.begin(), r.rows.begin() + static_cast<long>(delivered));
  d.row_bytes = r.byte_counts;
  return d;
}

// Through the dispatch, as any caller reaches the reader; the line callback stops the decode
// with -5 after row `fail_at_row`.
Decoded decode(const std::vector<uint8_t>& bytes, int fail_at_row = -1) {
  testsupport::LineRecord r;
  if (fail_at_row >= 0) r.fail_at_line = fail_at_row + 1;
  testsupport::record_decode(bytes, &r);
  return from_record(r);
}

// Straight into the reader at a start offset, as the readers of container formats call it.
Decoded decode_at(const std::vector<uint8_t>& bytes, uint32_t start) {
  testsupport::LineRecord r;
  imgkit::ScopedStream memory(imgkit::stream_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size())));
  r.result = imgkit::jpeg_read(start, testsupport::record_line, &r, testsupport::record_header, memory.fd());
  imgkit::tracked_free_all();
  return from_record(r);
}

StreamSpec grey_spec(int width, int height, std::function<Block(int, int, int)> block) {
  StreamSpec s;
  s.width = width;
  s.height = height;
  s.block = std::move(block);
  return s;
}

// Every sample of a block whose only coefficient is DC, as the two passes compute it
// (400 -> 49, -400 -> -51, 80 -> 9, -80 -> -11).
int dc_sample(int dc) {
  int v = ((724 * ((724 * dc) >> 10)) >> 10) >> 2;
  return v < -127 ? -127 : v > 127 ? 127 : v;
}

// Colour of one pixel from its three signed samples: truncated products, then the clamp.
std::array<int, 3> ycc_to_rgb(int y, int cb, int cr) {
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  int r = clamp(y + 128 + static_cast<int>(std::trunc(cr * 1.402)));
  int g = clamp(y + 128 - (static_cast<int>(std::trunc(cb * 0.34414)) + static_cast<int>(std::trunc(cr * 0.71414))));
  int b = clamp(y + 128 + static_cast<int>(std::trunc(cb * 1.772)));
  return {r, g, b};
}

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at, std::initializer_list<uint8_t> with) {
  if (bytes.size() < at + with.size()) bytes.resize(at + with.size());
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
  return bytes;
}

// Offset of the first segment with the marker (0xFF, marker).
size_t segment_at(const std::vector<uint8_t>& bytes, uint8_t marker) {
  for (size_t i = 2; i + 3 < bytes.size();) {
    if (bytes[i + 1] == marker) return i;
    i += 2 + (bytes[i + 2] << 8 | bytes[i + 3]);
  }
  ADD_FAILURE() << "no segment " << std::hex << int{marker};
  return 0;
}

// Offset of the entropy-coded data.
size_t entropy_at(const std::vector<uint8_t>& bytes) {
  size_t sos = segment_at(bytes, 0xDA);
  return sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]);
}

TEST(JpegBlocks, DcOnlyBlocksGiveTheTwoPassValue) {
  // Dequantised DC -> grey byte. -1024 is black and decodes as 1: the second pass limits to
  // -127..127. 2047 saturates at the top.
  const struct {
    int dc;
    int expected;
  } cases[] = {{0, 128}, {80, 137}, {-80, 117}, {-1024, 1}, {1016, 254}, {2047, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(dc_sample(c.dc) + 128, c.expected) << c.dc;
    Decoded d = decode(build_stream(grey_spec(8, 8, [&](int, int, int) { return dc_block(c.dc); })));
    ASSERT_EQ(d.result, 0) << c.dc;
    ASSERT_EQ(d.rows.size(), 8u);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(d.grey(x, y), c.expected) << "dc " << c.dc << " at " << x << "," << y;
  }
}

TEST(JpegBlocks, SingleAcCoefficientFollowsTheFixedPointPasses) {
  // Coefficient 64 at the first horizontal (zigzag 1) or vertical (zigzag 2) frequency, worked
  // by hand through the passes. Horizontal: 62, 52, 36, 15, -15, -36, -52, -62 after the first
  // pass, then 724 * v >> 10 >> 2. Vertical: 45 after the first pass, then 43, 37, 24, 10, -10,
  // -24, -37, -43 >> 2. The floors make the halves asymmetric and the two directions differ.
  const int horizontal[8] = {138, 137, 134, 130, 125, 121, 118, 117};
  const int vertical[8] = {138, 137, 134, 130, 125, 122, 118, 117};
  for (int zz : {1, 2}) {
    Decoded d = decode(build_stream(grey_spec(8, 8, [&](int, int, int) {
      Block b{};
      b[zz] = 64;
      return b;
    })));
    ASSERT_EQ(d.result, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(d.grey(x, y), zz == 1 ? horizontal[x] : vertical[y]) << "zigzag " << zz << " at " << x << "," << y;
  }
}

TEST(JpegBlocks, SixteenBitCodesWithTheTopBitSetDecode) {
  // In the standard luminance AC table the symbol of a size-5 coefficient right after DC has
  // the 16-bit code FF82: the code register must be compared as a signed value. The same
  // coefficients coded with a table that gives that symbol a short code must agree.
  auto block = [](int, int, int) {
    Block b{};
    b[0] = 40;
    b[1] = 20;   // run 0, size 5
    b[5] = -17;  // run 3, size 5: also 16 bits
    return b;
  };
  StreamSpec standard = grey_spec(8, 8, block);
  Decoded a = decode(build_stream(standard));
  ASSERT_EQ(a.result, 0);

  StreamSpec short_codes = standard;
  short_codes.huffman = {jpegtest::standard_dc(0),
                         {0x10, {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x05, 0x35}}};
  Decoded b = decode(build_stream(short_codes));
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_NE(a.grey(0, 0), a.grey(7, 0));  // the AC terms are there
}

TEST(JpegBlocks, EveryCodeLengthOfACustomTableDecodes) {
  // A table with one code at each length 1..15 and two of 16 bits: the look-ahead part and the
  // bit-by-bit part of the decoding must both find each symbol.
  jpegtest::HuffmanSpec ac{0x10, {}, {}};
  ac.bits.fill(1);
  ac.bits[15] = 2;
  const uint8_t symbols[17] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x12, 0x21, 0x22, 0x31,
                               0x41, 0x51, 0x61, 0x71, 0x13, 0xF0, 0x04, 0x81};
  ac.values.assign(symbols, symbols + 17);
  StreamSpec spec = grey_spec(16, 8, [](int, int m, int) {
    Block b{};
    b[0] = m == 0 ? 16 : -24;
    b[1] = 1;     // 0x01
    b[3] = -2;    // 0x12
    b[5] = 3;     // 0x12
    b[8] = 1;     // 0x21
    b[11] = 3;    // 0x22
    b[30] = 1;    // run 18: 0xF0 then 0x21
    b[39] = 1;    // 0x81
    b[40] = -9;   // 0x04
    return b;
  });
  spec.huffman = {jpegtest::standard_dc(0), ac};
  Decoded custom = decode(build_stream(spec));
  ASSERT_EQ(custom.result, 0);
  spec.huffman.clear();
  Decoded standard = decode(build_stream(spec));
  ASSERT_EQ(standard.result, 0);
  EXPECT_EQ(custom.rows, standard.rows);
}

// Sampling layouts: one MCU holds H1 x V1 luminance blocks placed at column 8h and row 8v of the
// MCU, and one block of each chroma component replicated over H1 x V1 pixels.
TEST(JpegSampling, BlocksArePlacedAndChromaReplicated) {
  const int luma_dc[] = {0, 80, -80, -400, 400, 40, -40, 160};
  const struct {
    int h1, v1, width, height;
  } cases[] = {{1, 1, 16, 16}, {2, 1, 32, 16}, {2, 2, 32, 32}, {4, 1, 64, 8}, {2, 1, 17, 8}, {2, 2, 20, 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h1 << "x" << c.v1 << " " << c.width << "x" << c.height);
    const int blocks = c.h1 * c.v1;
    StreamSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.components = {{c.h1, c.v1, 0, 0, 0}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    std::array<uint16_t, 64> q{};
    q.fill(1);
    spec.quant = {{0, q}, {1, q}};
    spec.block = [&](int comp, int m, int b) {
      if (comp == 0) return dc_block(luma_dc[(m * blocks + b) % 8]);
      int sign = (m % 2 == 0) == (comp == 1) ? 1 : -1;
      return dc_block(sign * 400);
    };
    Decoded d = decode(build_stream(spec));
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.bits, 24);
    const int row_bytes = (3 * c.width + 3) / 4 * 4;
    ASSERT_EQ(static_cast<int>(d.rows.size()), c.height);
    const int across = (c.width + 8 * c.h1 - 1) / (8 * c.h1);
    for (int y = 0; y < c.height; ++y) {
      ASSERT_EQ(d.row_bytes[y], row_bytes);
      for (int x = 0; x < c.width; ++x) {
        int m = (y / (8 * c.v1)) * across + x / (8 * c.h1);
        int b = (y % (8 * c.v1)) / 8 * c.h1 + (x % (8 * c.h1)) / 8;
        int cb = dc_sample(m % 2 == 0 ? 400 : -400), cr = dc_sample(m % 2 == 0 ? -400 : 400);
        ASSERT_EQ(d.rgb(x, y), ycc_to_rgb(dc_sample(luma_dc[(m * blocks + b) % 8]), cb, cr)) << x << "," << y;
      }
    }
  }
}

TEST(JpegSampling, GreyRowsAreTheDibRowSize) {
  // A 1-pixel-wide grey image: rows of 4 bytes, the pixel first, the rest from the padded block.
  Decoded d = decode(build_stream(grey_spec(1, 3, [](int, int, int) { return dc_block(80); })));
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.rows.size(), 3u);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(d.row_bytes[y], 4);
    EXPECT_EQ(d.grey(0, y), 137);
  }
  EXPECT_EQ(d.bits, 8);
  EXPECT_EQ(d.width, 1);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.size_image, 12u);
  for (int i = 0; i < 256; ++i) {  // grey ramp palette
    EXPECT_EQ(int{d.header.palette[i].rgbRed}, i);
    EXPECT_EQ(int{d.header.palette[i].rgbBlue}, i);
  }
}

TEST(JpegSampling, ComponentTheScanNeverCodesReadsAsZero) {
  // Only luminance is in the scan: the chroma planes stay zero, so colour rows are grey.
  StreamSpec spec;
  spec.width = 16;
  spec.height = 8;
  spec.components = {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}};
  spec.scan_count = 1;
  spec.block = [](int, int m, int) { return dc_block(m ? -400 : 400); };
  Decoded d = decode(build_stream(spec));
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.rgb(0, 0), (std::array<int, 3>{177, 177, 177}));
  EXPECT_EQ(d.rgb(15, 7), (std::array<int, 3>{77, 77, 77}));
}

TEST(JpegSampling, FourComponentsAreTheFourthMinusTheColour) {
  // 1x1 throughout; y = 9, cb = 49, cr = -51, k = 49: each channel is k - y - table term,
  // limited to 0..255.
  StreamSpec spec;
  spec.components = {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}};
  const int dcs[] = {80, 400, -400, 400};
  spec.block = [&](int c, int, int) { return dc_block(dcs[c]); };
  Decoded d = decode(build_stream(spec));
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.bits, 24);
  // blue = 40 - trunc(49 * 1.772) = 40 - 86 -> 0; green = 40 + 16 - 36 = 20; red = 40 + 71 = 111.
  EXPECT_EQ(d.rgb(3, 3), (std::array<int, 3>{111, 20, 0}));
}

// Restart intervals: DC prediction restarts at every marker.
TEST(JpegRestart, PredictorsRestartAtEveryMarker) {
  const int dcs[] = {80, -80, 400, -400, 0, 160, -160, 1016, -1024};
  for (int interval : {1, 2, 4}) {
    StreamSpec spec = grey_spec(72, 8, [&](int, int m, int) { return dc_block(dcs[m]); });
    spec.restart_interval = interval;
    std::vector<uint8_t> bytes = build_stream(spec);
    Decoded d = decode(bytes);
    ASSERT_EQ(d.result, 0) << interval;
    for (int m = 0; m < 9; ++m) EXPECT_EQ(d.grey(8 * m + 3, 5), dc_sample(dcs[m]) + 128) << interval << " mcu " << m;
  }
}

TEST(JpegRestart, MissingMarkerCostsTheIntervalBeforeTheNext) {
  // The marker after MCU 1 is left out (the encoder carries its predictor on). At that boundary
  // the decoder finds RST2, the one after it, and leaves it in place: MCU 2 reads as the zero
  // bits past a marker, and decoding resumes after RST2 with fresh predictors, as libjpeg does.
  const int dcs[] = {80, -80, 400, -400};
  StreamSpec spec = grey_spec(32, 8, [&](int, int m, int) { return dc_block(dcs[m]); });
  spec.restart_interval = 1;
  spec.omit_restart = {1};
  Decoded d = decode(build_stream(spec));
  ASSERT_EQ(d.result, 0);
  for (int m : {0, 1, 3}) EXPECT_EQ(d.grey(8 * m, 0), dc_sample(dcs[m]) + 128) << m;
  EXPECT_NE(d.grey(16, 0), dc_sample(dcs[2]) + 128);
  // Without the marker at the last boundary the next marker is EOI: the last MCU is lost.
  spec.omit_restart = {2};
  d = decode(build_stream(spec));
  ASSERT_EQ(d.result, 0);
  for (int m : {0, 1, 2}) EXPECT_EQ(d.grey(8 * m, 0), dc_sample(dcs[m]) + 128) << m;
}

TEST(JpegRestart, MarkerAfterStuffedFfIsFound) {
  // A coefficient whose coded bits end in a byte of ones is followed by a stuffed 00: the
  // restart search starts at that byte and must step over the stuffing.
  for (int ac : {1, 2, 3, 5, 255, -255, 1023}) {
    const int dcs[] = {8, -8, 8, -8};
    StreamSpec spec = grey_spec(32, 8, [&](int, int m, int) {
      Block b = dc_block(dcs[m]);
      b[1] = ac;
      return b;
    });
    spec.restart_interval = 1;
    Decoded with = decode(build_stream(spec));
    spec.restart_interval = 0;
    Decoded without = decode(build_stream(spec));
    ASSERT_EQ(with.result, 0);
    ASSERT_EQ(without.result, 0);
    EXPECT_EQ(with.rows, without.rows) << ac;
  }
}

TEST(JpegFraming, StartOfImageIsSearchedOver1001Positions) {
  std::vector<uint8_t> stream = build_stream(grey_spec(8, 8, [](int, int, int) { return dc_block(80); }));
  const struct {
    size_t junk;
    int expected;
  } cases[] = {{0, 0}, {300, 0}, {1000, 0}, {1001, -3}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.junk, 0x5A);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    Decoded d = decode_at(bytes, 0);
    EXPECT_EQ(d.result, c.expected) << c.junk;
    if (c.expected == 0) {
      EXPECT_EQ(d.grey(4, 4), 137);
    }
  }
  // The search starts at the offset it is given.
  std::vector<uint8_t> bytes(40, 0x5A);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  EXPECT_EQ(decode_at(bytes, 20).result, 0);
  EXPECT_EQ(decode_at(std::vector<uint8_t>{0xFF}, 0).result, -12);
}

TEST(JpegFraming, EachSegmentStartsTwoPlusItsLengthOn) {
  // Lengths of 0 and 1 step back into the bytes just read; these prefixes lead, through such
  // steps, to the real first segment: p -> p + 2 -> p + 6, and p -> p + 3 -> p + 7.
  std::vector<uint8_t> stream = build_stream(grey_spec(8, 8, [](int, int, int) { return dc_block(80); }));
  const std::vector<uint8_t> prefixes[] = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
                                           {0x00, 0x01, 0x00, 0x01, 0x77, 0x00, 0x02}};
  for (const auto& prefix : prefixes) {
    std::vector<uint8_t> bytes(stream.begin(), stream.begin() + 2);
    bytes.insert(bytes.end(), prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), stream.begin() + 2, stream.end());
    Decoded d = decode(bytes);
    ASSERT_EQ(d.result, 0) << prefix.size();
    EXPECT_EQ(d.grey(3, 3), 137);
  }
}

TEST(JpegFraming, FillAndStrayBytesBeforeMarkersArePassedOver) {
  // 0xFF fill before a marker is legal (T.81 B.1.1.2); stray bytes are what damaged files
  // carry and libjpeg skips with a warning. Either way the picture is the same.
  std::vector<uint8_t> stream = build_stream(grey_spec(8, 8, [](int, int, int) { return dc_block(80); }));
  const size_t dht = segment_at(stream, 0xC4), sos = segment_at(stream, 0xDA);
  const struct {
    const char* what;
    size_t at;
    std::vector<uint8_t> insert;
  } cases[] = {
      {"fill before the first segment", 2, {0xFF, 0xFF, 0xFF}},
      {"stray byte before the first segment", 2, {0x00}},
      {"stray bytes and fill before DHT", dht, {0x12, 0x00, 0xFF, 0xFF}},
      {"a stuffed pair before SOS", sos, {0xFF, 0x00, 0x44}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = stream;
    bytes.insert(bytes.begin() + static_cast<long>(c.at), c.insert.begin(), c.insert.end());
    Decoded d = decode(bytes);
    ASSERT_EQ(d.result, 0) << c.what;
    EXPECT_EQ(d.grey(3, 3), 137) << c.what;
  }
}

TEST(JpegFraming, JfifDensityGoesIntoTheHeader) {
  StreamSpec spec = grey_spec(8, 8, [](int, int, int) { return dc_block(0); });
  // Unit 1 is dots per inch, 2 dots per centimetre; unit 0 (cjpeg's, Pillow's and
  // ImageMagick's default 1:1) is an aspect ratio, no resolution.
  const struct {
    int unit, x, y, dpi_x, dpi_y;
  } cases[] = {{1, 72, 300, 72, 300}, {2, 118, 40, 300, 102}, {0, 1, 1, 0, 0}, {0, 72, 72, 0, 0}};
  for (const auto& c : cases) {
    spec.density_unit = c.unit;
    spec.density_x = c.x;
    spec.density_y = c.y;
    Decoded d = decode(build_stream(spec));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.dpi_x, c.dpi_x) << c.unit << " " << c.x;
    EXPECT_EQ(d.dpi_y, c.dpi_y) << c.unit << " " << c.y;
  }
}

TEST(JpegFraming, CallbackErrorsStopTheDecodeAtOnce) {
  std::vector<uint8_t> bytes = build_stream(grey_spec(8, 16, [](int, int, int) { return dc_block(0); }));
  Decoded d = decode(bytes, 3);
  EXPECT_EQ(d.result, -5);
  EXPECT_EQ(d.rows.size(), 4u);

  struct Refuse {
    static int header(IMG_BITMAPINFOHEADER*, void*) { return -9; }
    static int line(uint8_t*, void*, int, int) { return 0; }
  };
  EXPECT_EQ(IMGLOW_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                             Refuse::line, nullptr, Refuse::header),
            -9);
}

TEST(JpegFraming, TruncatedDataLeaveTheRestMidGrey) {
  // Where the data end the MCU in hand is finished with zero bits and every block after it is
  // empty (coefficients zero: 128), as libjpeg gives; the result stays success.
  const int dcs[] = {80, -80, 400, -400, 160, -160};
  StreamSpec spec = grey_spec(48, 16, [&](int, int m, int) {
    Block b = dc_block(dcs[m % 6]);
    b[1] = m * 3 - 10;
    b[9] = 7;
    return b;
  });
  std::vector<uint8_t> full = build_stream(spec);
  Decoded whole = decode(full);
  ASSERT_EQ(whole.result, 0);
  const size_t data = entropy_at(full);
  for (size_t keep : {full.size() - 30, data + 20, data + 1}) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(keep));
    Decoded a = decode(cut);
    ASSERT_EQ(a.result, 0) << keep;
    ASSERT_EQ(a.rows.size(), 16u);
    for (int x = 40; x < 48; ++x) EXPECT_EQ(a.grey(x, 15), 128) << keep << " at " << x;
    if (keep >= data + 20) {
      EXPECT_EQ(a.rows[0][0], whole.rows[0][0]) << keep;
    }
    // Zero bytes after the cut are data, not an end: they decode as codes.
    std::vector<uint8_t> zeros = cut;
    zeros.resize(cut.size() + 3000, 0);
    EXPECT_NE(decode(zeros).rows, a.rows) << keep;
  }
}

// Streams the decoder refuses: the code, and no picture reported as success.
TEST(JpegRefused, VariantsAndMalformedHeaders) {
  auto grey = [] { return grey_spec(16, 16, [](int, int, int) { return dc_block(80); }); };
  auto colour = [](int h1, int v1, int h2, int v2) {
    StreamSpec s;
    s.width = s.height = 16;
    s.components = {{h1, v1, 0, 0, 0}, {h2, v2, 0, 0, 0}, {1, 1, 0, 0, 0}};
    s.block = [](int, int, int) { return dc_block(0); };
    return s;
  };
  auto with = [](StreamSpec s, auto change) {
    change(s);
    return build_stream(s);
  };
  const std::vector<uint8_t> plain = build_stream(grey());
  const size_t sof = segment_at(plain, 0xC0);
  const size_t sos = segment_at(plain, 0xDA);
  const size_t dht = segment_at(plain, 0xC4);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"lossless frame", with(grey(), [](StreamSpec& s) { s.sof_marker = 0xC3; }), -7},
      {"arithmetic frame", with(grey(), [](StreamSpec& s) { s.sof_marker = 0xC9; }), -7},
      {"12-bit extended frame", with(grey(), [](StreamSpec& s) { s.sof_marker = 0xC1; s.precision = 12; }), -7},
      {"two components", patched(plain, sof + 9, {2}), -7},
      {"sampling factor 0", with(colour(2, 2, 0, 1), [](StreamSpec&) {}), -3},
      {"sampling factor 5", with(colour(5, 1, 1, 1), [](StreamSpec&) {}), -3},
      {"progressive scan of DC and AC at once", with(grey(), [](StreamSpec& s) { s.sof_marker = 0xC2; }), -3},
      {"width 0", patched(plain, sof + 7, {0, 0}), -3},
      {"height 0", patched(plain, sof + 5, {0, 0}), -3},
      {"height 32768", patched(plain, sof + 5, {0x80, 0x00}), -3},
      {"scan of 0 components", patched(plain, sos + 4, {0}), -3},
      {"scan of more components than the frame", patched(plain, sos + 4, {2}), -3},
      {"scan header longer than its fields", patched(plain, sos + 2, {0, 40}), -3},
      {"quantisation precision 2", patched(plain, segment_at(plain, 0xDB) + 4, {0x20}), -3},
      {"Huffman counts over 256", patched(plain, dht + 5, {0xFF, 0xFF}), -3},
  };
  for (const auto& c : cases) {
    long blocks = testsupport::live_blocks();
    Decoded d = decode(c.bytes);
    EXPECT_EQ(d.result, c.expected) << c.what;
    EXPECT_EQ(testsupport::live_blocks(), blocks) << c.what;
    // Through the handle API too: the failure releases everything.
    int h = IMG_decompress_bitmap_mem_len(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0);
    EXPECT_EQ(h, c.expected) << c.what;
    EXPECT_EQ(testsupport::live_blocks(), blocks) << c.what;
  }
}

TEST(JpegRefused, CodesThatMatchNothingOrUndefinedTables) {
  // A DC table of one 1-bit code ("0"): entropy data of ones match nothing.
  StreamSpec spec = grey_spec(8, 8, [](int, int, int) { return dc_block(0); });
  spec.huffman = {{0x00, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0}}, jpegtest::standard_ac(0)};
  std::vector<uint8_t> ok = build_stream(spec);
  EXPECT_EQ(decode(ok).result, 0);
  EXPECT_EQ(decode(patched(ok, entropy_at(ok), {0xFF, 0x00, 0xFF, 0x00})).result, -3);

  // A 16-bit pattern beyond the last 16-bit code of the luminance AC table.
  StreamSpec std_spec = grey_spec(8, 8, [](int, int, int) { return dc_block(0); });
  std::vector<uint8_t> std_stream = build_stream(std_spec);
  // DC "00" (size 0), then the AC pattern 1111111111111111, past FFFE, its last code.
  EXPECT_EQ(decode(patched(std_stream, entropy_at(std_stream), {0x3F, 0xFF, 0x00, 0xC0})).result, -3);

  // A run past coefficient 63: the symbol the encoder wrote as run 14 reads as run 15.
  StreamSpec run_spec = grey_spec(8, 8, [](int, int, int) {
    Block b{};
    b[63] = 1;  // ZRL x 3, then run 14 size 1 (0xE1)
    return b;
  });
  std::vector<uint8_t> run = build_stream(run_spec);
  EXPECT_EQ(decode(run).result, 0);
  size_t ac = segment_at(run, 0xC4);
  while (run[ac + 4] != 0x10) ac += 2 + (run[ac + 2] << 8 | run[ac + 3]);
  for (size_t i = ac + 21; i < ac + 21 + 162; ++i) {
    if (run[i] == 0xE1) run[i] = 0xF1;
  }
  EXPECT_EQ(decode(run).result, -3);

  // AC table 2 is selected by the third component with Ta = 2; a failed definition leaves it
  // undefined, and a stream that relies on it is refused rather than read through it.
  StreamSpec bad_table = spec;
  bad_table.huffman = {jpegtest::standard_dc(0), jpegtest::standard_ac(0), {0x12, {255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}}};
  EXPECT_EQ(decode(build_stream(bad_table)).result, -3);
  StreamSpec three;
  three.components = {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}};
  three.block = [](int, int, int) { return dc_block(0); };
  std::vector<uint8_t> stream = build_stream(three);
  size_t sos = segment_at(stream, 0xDA);
  EXPECT_EQ(decode(stream).result, 0);
  EXPECT_EQ(decode(patched(stream, sos + 10, {0x02})).result, -3);
}

TEST(JpegRefused, PageRequestsAndHandleDecodesLeaveNothingBehind) {
  std::vector<uint8_t> bytes = build_stream(grey_spec(8, 8, [](int, int, int) { return dc_block(80); }));
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 1), -11);
  long blocks = testsupport::live_blocks();
  int h = IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  ASSERT_GE(h, 0);
  testsupport::Picture pic;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &pic));
  EXPECT_EQ(pic.pixels[0], 137);
  IMG_delete_bitmap(h);
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

}  // namespace

namespace {

// The vector paths (transform, colour terms, pixel packing) against the scalar ones on blocks
// of pseudo-random coefficients, large enough to drive samples and colours to both limits.
TEST(JpegVectorPaths, GiveTheScalarOutputBitForBit) {
  uint32_t seed = 99;
  auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
  };
  const struct {
    int h1, v1;
  } layouts[] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}};
  for (const auto& l : layouts) {
    StreamSpec spec;
    spec.width = 83;
    spec.height = 37;
    spec.components = {{l.h1, l.v1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}};
    const int mcus = jpegtest::mcu_count(spec);
    std::vector<Block> blocks;
    for (int i = 0; i < mcus * (l.h1 * l.v1 + 2); ++i) {
      Block b{};
      b[0] = next(1000);
      for (int k = 1; k < 64; ++k) b[k] = (next(3) == 0) ? next(k < 10 ? 400 : 60) : 0;
      blocks.push_back(b);
    }
    spec.block = [&](int c, int m, int b) {
      int per = l.h1 * l.v1 + 2;
      return blocks[static_cast<size_t>(m * per + (c == 0 ? b : l.h1 * l.v1 + c - 1))];
    };
    std::vector<uint8_t> bytes = build_stream(spec);
    bool was = imgkit::use_vector_paths(false);
    Decoded scalar = decode(bytes);
    imgkit::use_vector_paths(true);
    Decoded vector = decode(bytes);
    imgkit::use_vector_paths(was);
    ASSERT_EQ(scalar.result, 0);
    ASSERT_EQ(vector.result, 0);
    EXPECT_EQ(scalar.rows, vector.rows) << l.h1 << "x" << l.v1;
    // Both limits are reached, so the clamping is exercised.
    bool zero = false, full = false;
    for (const auto& row : scalar.rows)
      for (int x = 0; x < 3 * spec.width; ++x) zero |= row[x] == 0, full |= row[x] == 255;
    EXPECT_TRUE(zero && full);
  }
}

TEST(JpegVectorPaths, SharedTransformTakesNaturalOrder) {
  // The entry the TIFF strip decoder uses: natural-order coefficients, any row stride.
  int16_t coef[64] = {};
  coef[1] = 64;  // first horizontal frequency
  int8_t out[8 * 12];
  imgkit::jpeg_idct_block(coef, out, 12);
  const int horizontal[8] = {10, 9, 6, 2, -3, -7, -10, -11};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[12 * y + x], horizontal[x]) << x << "," << y;
}

}  // namespace
