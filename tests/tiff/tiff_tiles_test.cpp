// Tiled TIFF images: files that libtiff's tools and ImageMagick write in tiles, decoded whole
// and compared with other readers (or with imgkit's own decode of the same picture in strips);
// hand-built tiles of sizes TIFF does not ask for; and the refusals of hostile tile layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/conformance.h"
#include "support/test_support.h"
#include "tiff_builder.h"
#include "tiff_decode_util.h"

namespace {

using conformance::Picture;
using testsupport::TempDir;
using namespace tifftest;

// Not a multiple of any tile size below: every case has tiles cut at the right and the bottom.
constexpr int kWidth = 234, kHeight = 213;

// Oracles, from {in} (the tiled file) to {out} (a PNM).
const char* const kNetpbm = "tifftopnm {in} > {out}";
const char* const kNetpbm8 = "tifftopnm {in} | pnmdepth 255 > {out}";  // 2- and 4-bit levels as 8-bit
// 16-bit grey by each sample's high byte, the reader's rule, from Pillow's samples.
const char* const kHighByte =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
    "Image.frombytes('L', im.size, bytes(v >> 8 for v in im.getdata())).save(sys.argv[2], 'PPM')\" {in} {out}";
const char* const kRgba = "tiff2rgba -c none {in} {out}.rgba.tif && tifftopnm {out}.rgba.tif > {out}";
// The same picture in strips, written by libtiff from the tiled file and decoded by imgkit:
// for layouts whose colours the reader converts by its own rules (CMYK, CIELab, alpha over
// white), which no other reader shares.
const char* const kStripTwin = "";

struct TileCase {
  const char* name;
  int colours;         // the test picture: 0 a gradient, 2 black and white
  const char* write;   // {in}: a PPM of the picture; {out}: the tiled file
  const char* oracle;
  int max;
  double mean;
  // Columns at the right and rows at the bottom left out: libjpeg's smooth upsampling of 2 x 2
  // chroma (behind libtiff and Pillow) reaches into the padding of the edge tiles there.
  int edge = 0;
};

#define STRIPPED "pnmtotiff -truecolor {in} > {out}.s.tif && "
#define GREY "{im} {in} -colorspace Gray -depth 8 -compress none {out}.s.tif && "
#define GREY16 "{im} {in} -colorspace Gray -depth 16 -compress none {out}.s.tif && "
#define RGB16 "{im} {in} -depth 16 -compress none {out}.s.tif && "
#define BILEVEL "ppmtopgm {in} | pgmtopbm -threshold | pnmtotiff > {out}.s.tif && "
#define SMOOTH "{im} {in} -channel B -fx 'i/w*j/h' +channel -compress none {out}.s.tif && "  // chroma without sharp edges

const TileCase kTileCases[] = {
    // libtiff's tiffcp: each compression, Predictor 2, edge tiles, tiles larger than the image.
    {"none", 0, STRIPPED "tiffcp -c none -t -w 64 -l 48 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"larger_than_image", 0, STRIPPED "tiffcp -c lzw -t -w 240 -l 224 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"lzw_predictor", 0, STRIPPED "tiffcp -c lzw:2 -t -w 32 -l 16 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"deflate_predictor", 0, STRIPPED "tiffcp -c zip:2 -t -w 48 -l 32 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"packbits", 0, STRIPPED "tiffcp -c packbits -t -w 80 -l 16 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"big_endian_deflate", 0, STRIPPED "tiffcp -B -c zip -t -w 64 -l 64 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"planes_none", 0, STRIPPED "tiffcp -p separate -c none -t -w 64 -l 48 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"planes_lzw_predictor", 0, STRIPPED "tiffcp -p separate -c lzw:2 -t -w 96 -l 32 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"planes_big_endian_packbits", 0, STRIPPED "tiffcp -B -p separate -c packbits -t -w 32 -l 32 {out}.s.tif {out}",
     kNetpbm, 0, 0},
    {"grey_lzw_predictor", 0, GREY "tiffcp -c lzw:2 -t -w 32 -l 32 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"grey_16_mm_predictor", 0, GREY16 "tiffcp -B -c zip:2 -t -w 48 -l 16 {out}.s.tif {out}", kHighByte, 0, 0},
    {"grey_16_ii_lzw", 0, GREY16 "tiffcp -L -c lzw:2 -t -w 64 -l 32 {out}.s.tif {out}", kHighByte, 0, 0},
    {"rgb_16_mm_predictor", 0, RGB16 "tiffcp -B -c lzw:2 -t -w 32 -l 48 {out}.s.tif {out}", kNetpbm8, 0, 0},
    {"rgb_16_ii_planes", 0, "{im} {in} -depth 16 -interlace plane -define tiff:endian=lsb -define tiff:tile-geometry=64x16 -compress Zip {out}",
     kNetpbm8, 0, 0},
    {"grey_4_packbits", 0, "{im} {in} -colorspace Gray -depth 4 {out}.s.tif && tiffcp -c packbits -t -w 48 -l 16 {out}.s.tif {out}",
     kNetpbm8, 0, 0},
    {"grey_2", 0, "{im} {in} -colorspace Gray -depth 2 {out}.s.tif && tiffcp -c none -t -w 80 -l 32 {out}.s.tif {out}",
     kNetpbm8, 0, 0},
    {"palette_lzw", 0, "{im} {in} -colors 12 -type Palette -depth 8 {out}.s.tif && tiffcp -c lzw -t -w 32 -l 64 {out}.s.tif {out}",
     kNetpbm, 0, 0},
    {"palette_4", 0, "{im} {in} -colors 12 -type Palette -depth 4 {out}.s.tif && tiffcp -c none -t -w 16 -l 16 {out}.s.tif {out}",
     kNetpbm, 0, 0},
    {"bilevel_none", 2, BILEVEL "tiffcp -c none -t -w 48 -l 32 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"bilevel_g4", 2, BILEVEL "tiffcp -c g4 -t -w 64 -l 48 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"bilevel_g3_2d", 2, BILEVEL "tiffcp -c g3:2d -t -w 32 -l 32 {out}.s.tif {out}", kNetpbm, 0, 0},
    {"bilevel_g4_mm_lsb", 2, BILEVEL "tiffcp -B -f lsb2msb -c g4 -t -w 16 -l 240 {out}.s.tif {out}", kNetpbm, 0, 0},
    // JPEG tiles (compression 7): YCbCr 2 x 2 by libtiff, against libtiff's own YCbCr rendering.
    {"ycbcr_jpeg", 0, SMOOTH "tiffcp -c jpeg -t -w 64 -l 48 {out}.s.tif {out}", kRgba, 16, 2.0, 2},
    {"ycbcr_jpeg_mm_larger", 0, SMOOTH "tiffcp -B -c jpeg -t -w 240 -l 224 {out}.s.tif {out}", kRgba, 16, 2.0, 2},
    // ImageMagick's own tiles.
    {"magick_lzw", 0, "{im} {in} -define tiff:tile-geometry=64x48 -compress LZW {out}", conformance::kPillowRgb, 0, 0},
    {"magick_zip_grey", 0, "{im} {in} -colorspace Gray -define tiff:tile-geometry=32x32 -compress Zip {out}",
     conformance::kPillowRgb, 0, 0},
    {"magick_rgba", 0,
     "{im} {in} -alpha set -channel A -fx 'i/w' +channel -define tiff:tile-geometry=48x48 -compress LZW {out}", kStripTwin, 0, 0},
    {"magick_jpeg_rgb", 0, "{im} {in} -define tiff:tile-geometry=64x64 -compress JPEG {out}", conformance::kPillowRgb, 16, 2.0},
    {"magick_jpeg_grey", 0, "{im} {in} -colorspace Gray -define tiff:tile-geometry=48x32 -compress JPEG {out}",
     conformance::kPillowRgb, 16, 2.0},
    {"magick_lab", 0, "{im} {in} -colorspace Lab -define tiff:tile-geometry=32x48 {out}", kStripTwin, 0, 0},
    {"cmyk", 0, "pnmtotiffcmyk {in} > {out}.s.tif && tiffcp -t -w 64 -l 32 {out}.s.tif {out}", kStripTwin, 0, 0},
    // Raw YCbCr samples, one pixel a data unit (as Pillow writes them), in tiles.
    {"ycbcr_raw_1x1", 0,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('YCbCr')"
     ".save(sys.argv[2])\" {in} {out}.s.tif && tiffcp -c none -t -w 32 -l 32 {out}.s.tif {out}",
     kRgba, 2, 0.6},
};
#undef STRIPPED
#undef GREY
#undef GREY16
#undef RGB16
#undef BILEVEL
#undef SMOOTH

Picture without_edge(const Picture& p, int edge) {
  if (edge == 0 || p.width <= edge || p.height <= edge) return p;
  Picture cut = p;
  cut.width = p.width - edge;
  cut.height = p.height - edge;
  cut.pixels.clear();
  const size_t channels = static_cast<size_t>(p.channels);
  for (int y = 0; y < cut.height; ++y) {
    for (size_t i = 0; i < channels * cut.width; ++i) cut.pixels.push_back(p.pixels[(static_cast<size_t>(y) * p.width) * channels + i]);
  }
  return cut;
}

class TiffTiles : public ::testing::TestWithParam<TileCase> {};

TEST_P(TiffTiles, DecodeWholeAsOtherReadersDo) {
  const TileCase& c = GetParam();
  const std::string twin_writer = "tiffcp -s -r 8 -c none {in} {out}";
  const std::string oracle = *c.oracle ? c.oracle : twin_writer;
  if (!conformance::have_tools(c.write) || !conformance::have_tools(oracle) || !testsupport::have_program("tiffinfo")) {
    GTEST_SKIP() << "a tool is missing";
  }
  TempDir dir;
  const std::string file =
      conformance::tool_written(c.write, conformance::make_picture(kWidth, kHeight, c.colours), dir, "t.tif");
  ASSERT_EQ(testsupport::run("tiffinfo " + file + " 2>/dev/null | grep -q 'Tile Width'"), 0) << c.name << ": not tiled";

  Picture want;
  if (*c.oracle) {
    ASSERT_TRUE(conformance::tool_decode(oracle, file, &want)) << c.name;
  } else {
    const std::string twin = dir.file("twin.tif");
    conformance::run_tool(twin_writer, file, twin);
    ASSERT_GE(conformance::imgkit_decode(twin, &want), 0) << c.name << ": the stripped twin";
  }
  const long blocks = testsupport::live_blocks();
  Picture got;
  ASSERT_GE(conformance::imgkit_decode(file, &got), 0) << c.name;
  EXPECT_EQ(testsupport::live_blocks(), blocks) << c.name;
  EXPECT_TRUE(conformance::same_within(without_edge(want, c.edge), without_edge(got, c.edge), c.max, c.name,
                                       c.mean == 0 ? 255 : c.mean));
}

INSTANTIATE_TEST_SUITE_P(Files, TiffTiles, ::testing::ValuesIn(kTileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffTiles, PageIsDirectory) {
  // Two tiled pages and a stripped one: page k is directory k, whatever its layout.
  if (!testsupport::have_program("tiffcp") || !testsupport::have_program("pnmtotiff")) GTEST_SKIP() << "no libtiff tools";
  TempDir dir;
  conformance::write_ppm(dir.file("a.ppm"), conformance::make_picture(70, 50, 0));
  conformance::write_ppm(dir.file("b.ppm"), conformance::make_picture(40, 90, 12));
  const std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "pnmtotiff -truecolor a.ppm > a.tif 2>/dev/null && pnmtotiff -truecolor b.ppm > b.tif 2>/dev/null && "
                                  "tiffcp -c lzw -t -w 32 -l 32 a.tif b.tif at.tif && tiffcp at.tif b.tif t.tif"),
            0);
  const std::string file = dir.file("t.tif");
  EXPECT_EQ(IMGLOW_get_pages(file.c_str()), 3);
  auto bytes = testsupport::read_file(file);
  const int sizes[3][2] = {{70, 50}, {40, 90}, {40, 90}};
  for (int page = 0; page < 3; ++page) {
    int handle = IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), page);
    ASSERT_GE(handle, 0) << page;
    Picture got;
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &got));
    IMG_delete_bitmap(handle);
    EXPECT_EQ(got.width, sizes[page][0]) << page;
    EXPECT_EQ(got.height, sizes[page][1]) << page;
    Picture want;
    ASSERT_TRUE(testsupport::read_pnm(dir.file(page == 0 ? "a.ppm" : "b.ppm"), &want));
    EXPECT_TRUE(conformance::same_within(want, got, 0, "page " + std::to_string(page)));
  }
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 3), IMG_ERR_PAGE);
}

// ---- Hand-built tiles --------------------------------------------------------------------

// An uncompressed tiled image, its tiles in the blobs `tiles` (row by row, then plane by plane)
// and `entries` added after the usual ones.
std::vector<uint8_t> tiled_file(uint32_t width, uint32_t height, uint32_t tile_width, uint32_t tile_length,
                                uint32_t bits, uint32_t samples, uint32_t photometric,
                                const std::vector<std::vector<uint8_t>>& tiles, std::vector<Entry> entries = {}) {
  TiffBuilder b;
  std::vector<uint32_t> offsets, counts;
  uint32_t at = 8;
  for (const auto& t : tiles) {
    b.blob(t);
    offsets.push_back(at);
    counts.push_back(static_cast<uint32_t>(t.size()));
    at += static_cast<uint32_t>((t.size() + 1) & ~size_t{1});
  }
  Directory& d = b.directory();
  d.entries = {{256, kLong, {width}},       {257, kLong, {height}}, {258, kShort, std::vector<uint32_t>(samples, bits)},
               {259, kShort, {1}},          {262, kShort, {photometric}}, {277, kShort, {samples}},
               {322, kLong, {tile_width}},  {323, kLong, {tile_length}}, {324, kLong, offsets},
               {325, kLong, counts}};
  for (Entry& e : entries) d.entries.push_back(e);
  return b.build();
}

// An 8-bit grey picture's tiles: pixel (x, y) is x + 16 y, and 0xEE where a tile lies past
// the image.
std::vector<std::vector<uint8_t>> grey_tiles(uint32_t width, uint32_t height, uint32_t tw, uint32_t tl) {
  std::vector<std::vector<uint8_t>> tiles;
  for (uint32_t ty = 0; ty < height; ty += tl) {
    for (uint32_t tx = 0; tx < width; tx += tw) {
      std::vector<uint8_t> t;
      for (uint32_t y = ty; y < ty + tl; ++y) {
        for (uint32_t x = tx; x < tx + tw; ++x) t.push_back(x < width && y < height ? static_cast<uint8_t>(x + 16 * y) : 0xEE);
      }
      tiles.push_back(t);
    }
  }
  return tiles;
}

TEST(TiffTiles, TilesOfAnySizeArePlacedBitByBit) {
  // TIFF asks for tiles of multiples of 16; smaller and odd ones cost nothing to place, also
  // where a tile's column starts inside a byte (1-bit and 4-bit rows).
  struct Case {
    const char* name;
    uint32_t tw, tl, bits;
  } cases[] = {{"grey_5x3", 5, 3, 8}, {"grey_1x1", 1, 1, 8}, {"bilevel_5x3", 5, 3, 1}, {"bilevel_11x2", 11, 2, 1},
               {"grey4_3x2", 3, 2, 4}, {"grey2_7x4", 7, 4, 2}};
  const uint32_t width = 13, height = 7;
  for (const Case& c : cases) {
    // Sample (x, y) of the picture: a pattern with every bit depth's values.
    auto sample = [&](uint32_t x, uint32_t y) { return ((x * 3 + y * 5 + x * y) % 7 + 1) & ((1u << c.bits) - 1); };
    std::vector<std::vector<uint8_t>> tiles;
    for (uint32_t ty = 0; ty < height; ty += c.tl) {
      for (uint32_t tx = 0; tx < width; tx += c.tw) {
        std::vector<uint8_t> t;
        for (uint32_t y = ty; y < ty + c.tl; ++y) {
          std::vector<uint8_t> row((c.tw * c.bits + 7) / 8, 0);
          for (uint32_t x = 0; x < c.tw; ++x) {
            uint32_t v = tx + x < width && y < height ? sample(tx + x, y) : (1u << c.bits) - 1;
            uint32_t bit = x * c.bits;
            row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - c.bits - bit % 8));
          }
          t.insert(t.end(), row.begin(), row.end());
        }
        tiles.push_back(t);
      }
    }
    Decoded d = decode(tiled_file(width, height, c.tw, c.tl, c.bits, 1, 1, tiles));
    ASSERT_EQ(d.rc, 0) << c.name;
    ASSERT_EQ(d.rows.size(), height) << c.name;
    // Rows come out at 1, 4 (2-bit value v as index 4v) or 8 bits a pixel.
    const uint32_t out_bits = c.bits == 2 ? 4 : c.bits;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t bit = x * out_bits;
        uint32_t v = d.rows[static_cast<int>(y)][bit / 8] >> (8 - out_bits - bit % 8) & ((1u << out_bits) - 1);
        uint32_t want = c.bits == 2 ? 4 * sample(x, y) : sample(x, y);
        ASSERT_EQ(v, want) << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(TiffTiles, HostileLayoutsAreRefused) {
  struct Case {
    const char* name;
    uint32_t width, height, tw, tl;
    size_t tiles;  // offsets in the file
    int rc;
  } cases[] = {
      {"tile_width_0", 32, 16, 0, 16, 2, IMG_ERR_HEADER},
      {"tile_length_0", 32, 16, 16, 0, 2, IMG_ERR_HEADER},
      {"tile_width_huge", 32, 16, 0x80000000u, 16, 1, IMG_ERR_HEADER},
      {"tile_length_huge", 32, 16, 16, 0xFFFFFFFFu, 2, IMG_ERR_HEADER},
      {"fewer_offsets_than_tiles", 48, 32, 16, 16, 5, IMG_ERR_HEADER},
      // 2^48 tiles of one pixel: a count no table holds.
      {"tile_count_beyond_any_table", 1u << 24, 1u << 24, 1, 1, 4, IMG_ERR_HEADER},
      // A tile 65536 wide over an image 2 wide and a million rows: decoding its unseen part
      // would be the whole work.
      {"tiles_far_wider_than_the_image", 2, 1u << 20, 1u << 16, 1u << 20, 1, IMG_ERR_HEADER},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> tiles(c.tiles, std::vector<uint8_t>(256, 0x55));
    Decoded d = decode(tiled_file(c.width, c.height, c.tw, c.tl, 8, 1, 1, tiles));
    EXPECT_EQ(d.rc, c.rc) << c.name;
    EXPECT_FALSE(d.header_seen) << c.name;
  }
  // Separate planes need an offset for every plane's tiles.
  Decoded planes = decode(tiled_file(32, 16, 16, 16, 8, 3, 2, std::vector<std::vector<uint8_t>>(5, std::vector<uint8_t>(256)),
                                     {{284, kShort, {2}}}));
  EXPECT_EQ(planes.rc, IMG_ERR_HEADER);
  // TileOffsets without the tiles' size.
  TiffBuilder b;
  int t = b.blob(std::vector<uint8_t>(256, 1));
  Directory& d = b.directory();
  d.entries = {{256, kLong, {16}}, {257, kLong, {16}}, {258, kShort, {8}}, {259, kShort, {1}},
               {262, kShort, {1}}, {277, kShort, {1}}, {324, kLong, {0}, {}, t}};
  EXPECT_EQ(decode(b.build()).rc, IMG_ERR_HEADER);
}

// A 40 x 20 grey image in 16 x 16 tiles (3 x 2) whose last tile is at `last_offset`; the
// other tiles' data lie in the file.
std::vector<uint8_t> file_with_last_tile_at(uint32_t last_offset) {
  auto tiles = grey_tiles(40, 20, 16, 16);
  TiffBuilder b;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i + 1 < tiles.size(); ++i) {
    b.blob(tiles[i]);
    offsets.push_back(static_cast<uint32_t>(8 + 256 * i));
  }
  offsets.push_back(last_offset);
  b.directory().entries = {{256, kLong, {40}}, {257, kLong, {20}}, {258, kShort, {8}}, {259, kShort, {1}},
                           {262, kShort, {1}}, {277, kShort, {1}}, {322, kLong, {16}}, {323, kLong, {16}},
                           {324, kLong, offsets}};
  return b.build();
}

TEST(TiffTiles, TilesThatEndEarly) {
  // The last tile's data end the file after 3 of its rows: the rest reads as zeros, as a
  // strip's would.
  const uint32_t end = static_cast<uint32_t>(file_with_last_tile_at(0).size());
  auto cut = file_with_last_tile_at(end);
  const auto last_tile = grey_tiles(40, 20, 16, 16).back();
  for (size_t i = 0; i < 3 * 16; ++i) cut.push_back(last_tile[i]);
  Decoded partial = decode(cut);
  ASSERT_EQ(partial.rc, 0);
  ASSERT_EQ(partial.rows.size(), 20u);
  EXPECT_EQ(partial.rows[15][39], static_cast<uint8_t>(39 + 16 * 15));
  EXPECT_EQ(partial.rows[16][32], static_cast<uint8_t>(32 + 16 * 16));
  EXPECT_EQ(partial.rows[18][39], static_cast<uint8_t>(39 + 16 * 18));
  EXPECT_EQ(partial.rows[19][31], static_cast<uint8_t>(31 + 16 * 19));
  EXPECT_EQ(partial.rows[19][33], 0);

  // A tile that starts beyond the file: a read error, after the whole first row of tiles.
  Decoded beyond = decode(file_with_last_tile_at(1u << 30));
  EXPECT_EQ(beyond.rc, IMG_ERR_READ);
  EXPECT_EQ(beyond.rows.size(), 16u);
}

TEST(TiffTiles, DamagedLzwTileIsPassedOver) {
  // Tile 4 of 3 x 3 (the middle one) starts with a code other than Clear: as with a damaged
  // strip among others, its part stays black and the rest of the picture is there.
  const std::string write = "pnmtotiff -truecolor {in} > {out}.s.tif && tiffcp -c lzw -t -w 16 -l 16 {out}.s.tif {out}";
  const std::string damage =
      "/usr/bin/python3 -c \"from PIL import Image; import sys; f = sys.argv[1]; "
      "at = Image.open(f).tag_v2[324][4]; b = bytearray(open(f, 'rb').read()); b[at] = 0xFF; "
      "open(f, 'wb').write(b)\" ";
  if (!conformance::have_tools(write) || !conformance::have_tools(damage)) GTEST_SKIP() << "a tool is missing";
  TempDir dir;
  const std::string file = conformance::tool_written(write, conformance::make_picture(40, 40, 0), dir, "t.tif");
  Picture whole, damaged;
  ASSERT_GE(conformance::imgkit_decode(file, &whole), 0);
  ASSERT_EQ(testsupport::run(damage + file), 0);
  ASSERT_GE(conformance::imgkit_decode(file, &damaged), 0);
  ASSERT_EQ(damaged.pixels.size(), whole.pixels.size());
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const size_t at = (static_cast<size_t>(y) * 40 + x) * 3;
      const bool inside = x >= 16 && x < 32 && y >= 16 && y < 32;
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(damaged.pixels[at + k], inside ? 0 : whole.pixels[at + k]) << x << "," << y;
      }
    }
  }
}

TEST(TiffTiles, LineCallbackAnswerEndsTheDecode) {
  // A negative answer in the middle of a row of tiles' rows is the result, nothing after it.
  Decoded d = decode(tiled_file(40, 20, 16, 16, 8, 1, 1, grey_tiles(40, 20, 16, 16)), 0, 5);
  EXPECT_EQ(d.rc, -5);
  EXPECT_EQ(d.rows.size(), 5u);
}

// ---- Raw YCbCr samples ------------------------------------------------------------------

// A YCbCr image of data units h x v (TIFF 6.0 section 21), in strips of 4 rows or in 16 x 16
// tiles, uncompressed or Deflate; the units reach past the image at the right and the bottom.
std::vector<uint8_t> ycbcr_file(uint32_t width, uint32_t height, uint32_t h, uint32_t v, bool tiled, bool deflate = false) {
  const uint32_t block_w = tiled ? 16 : width, block_h = tiled ? 16 : 4;
  TiffBuilder b;
  std::vector<uint32_t> offsets, counts;
  uint32_t at = 8;
  for (uint32_t by = 0; by < height; by += block_h) {
    for (uint32_t bx = 0; bx < width; bx += block_w) {
      std::vector<uint8_t> block;
      const uint32_t rows = tiled ? block_h : std::min(block_h, height - by);
      for (uint32_t uy = by; uy < by + rows; uy += v) {
        for (uint32_t ux = bx; ux < bx + block_w; ux += h) {
          for (uint32_t j = 0; j < v; ++j) {
            for (uint32_t i = 0; i < h; ++i) block.push_back(static_cast<uint8_t>(16 + ((ux + i) * 17 + (uy + j) * 29) % 220));
          }
          block.push_back(static_cast<uint8_t>(60 + (ux * 37 + uy * 11) % 140));
          block.push_back(static_cast<uint8_t>(70 + (ux * 13 + uy * 41) % 120));
        }
      }
      if (deflate) {
        uLongf size = compressBound(static_cast<uLong>(block.size()));
        std::vector<uint8_t> packed(size);
        EXPECT_EQ(compress(packed.data(), &size, block.data(), static_cast<uLong>(block.size())), Z_OK);
        packed.resize(size);
        block = packed;
      }
      b.blob(block);
      offsets.push_back(at);
      counts.push_back(static_cast<uint32_t>(block.size()));
      at += static_cast<uint32_t>((block.size() + 1) & ~size_t{1});
    }
  }
  Directory& d = b.directory();
  d.entries = {{256, kLong, {width}}, {257, kLong, {height}}, {258, kShort, {8, 8, 8}}, {259, kShort, {deflate ? 8u : 1u}},
               {262, kShort, {6}},    {277, kShort, {3}},     {284, kShort, {1}},       {530, kShort, {h, v}}};
  if (tiled) {
    d.entries.push_back({322, kLong, {block_w}});
    d.entries.push_back({323, kLong, {block_h}});
    d.entries.push_back({324, kLong, offsets});
    d.entries.push_back({325, kLong, counts});
  } else {
    d.entries.push_back({273, kLong, offsets});
    d.entries.push_back({278, kLong, {block_h}});
    d.entries.push_back({279, kLong, counts});
  }
  std::sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& e) { return a.tag < e.tag; });
  return b.build();
}

TEST(TiffYcbcr, DataUnitsAsLibtiffReadsThem) {
  if (!conformance::have_tools(kRgba)) GTEST_SKIP() << "no libtiff tools";
  // The strips and the tiles hold the same picture. libtiff's rendering of the strips is the
  // reference for both: its own reading of 4 x 4 units in a tile that the image's right edge
  // cuts goes wrong there.
  const uint32_t factors[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}};
  for (const auto& f : factors) {
    const std::string name = std::to_string(f[0]) + "x" + std::to_string(f[1]);
    TempDir dir;
    testsupport::write_file(dir.file("s.tif"), ycbcr_file(37, 19, f[0], f[1], false));
    testsupport::write_file(dir.file("t.tif"), ycbcr_file(37, 19, f[0], f[1], true));
    testsupport::write_file(dir.file("d.tif"), ycbcr_file(37, 19, f[0], f[1], true, true));
    Picture want;
    ASSERT_TRUE(conformance::tool_decode(kRgba, dir.file("s.tif"), &want)) << name;
    for (const char* layout : {"s.tif", "t.tif", "d.tif"}) {
      Picture got;
      ASSERT_GE(conformance::imgkit_decode(dir.file(layout), &got), 0) << name << " " << layout;
      // libtiff rounds where the reader truncates.
      EXPECT_TRUE(conformance::same_within(want, got, 2, name + " " + layout, 1.0));
    }
  }
}

TEST(TiffYcbcr, LayoutsThatCannotBeReadAreRefused) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;  // replacing the file's own
  } cases[] = {
      {"three_across", {{530, kShort, {3, 1}}}},
      {"more_down_than_across_in_strips_of_three", {{530, kShort, {2, 2}}, {278, kLong, {3}}}},
      {"sixteen_bit", {{258, kShort, {16, 16, 16}}}},
      {"separate_planes", {{284, kShort, {2}}}},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    int s = b.blob(std::vector<uint8_t>(4096, 128));
    Directory& d = b.directory();
    d.entries = {{256, kLong, {8}},   {257, kLong, {8}},   {258, kShort, {8, 8, 8}},   {259, kShort, {1}},
                 {262, kShort, {6}},  {273, kLong, {0}, {}, s}, {277, kShort, {3}}, {278, kLong, {8}},
                 {284, kShort, {1}},  {530, kShort, {2, 1}}};
    for (const Entry& e : c.entries) {
      for (Entry& old : d.entries) {
        if (old.tag == e.tag) old = e;
      }
    }
    Decoded r = decode(b.build());
    EXPECT_EQ(r.rc, IMG_ERR_HEADER) << c.name;
    EXPECT_FALSE(r.header_seen) << c.name;
  }
}

}  // namespace
