// The GIF reader against files other programs write, and against hand-made files that put
// each rule of the format (and each way a file can go wrong) in front of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>

#include "gif_fixtures.h"
#include "imgkit.h"
#include "support/test_support.h"

using giftest::CodeStream;
using giftest::Decoded;
using giftest::GifParts;
using giftest::Oracle;
using giftest::Rgb;
using giftest::RootCoder;
using testsupport::Picture;
using testsupport::TempDir;

namespace {

std::vector<Rgb> ramp(int n) {
  std::vector<Rgb> t;
  for (int i = 0; i < n; ++i) t.push_back(Rgb{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3 + 1)});
  return t;
}

// Root codes for `pixels`, with the clear code first and the end code last.
std::vector<uint8_t> root_data(int root_bits, const std::vector<int>& pixels, bool end = true) {
  RootCoder c(root_bits);
  c.clear();
  for (int p : pixels) c.pixel(static_cast<uint32_t>(p));
  if (end) c.end();
  return c.stream().sub_blocks();
}

std::vector<int> sequence(int count, int modulo) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back((i * 5 + i / 3) % modulo);
  return v;
}

std::string read_signature(const std::string& path) {
  std::vector<uint8_t> b = testsupport::read_file(path);
  return b.size() >= 6 ? std::string(b.begin(), b.begin() + 6) : "";
}

// ---- Files other programs write --------------------------------------------------------

struct ToolCase {
  const char* name;
  const char* program;  // must be on PATH
  const char* command;  // {src}: a PPM of the picture, {out}: the GIF to write
  int width, height, colours;
  const char* signature;  // "" = either version
  bool interlaced;
};

const char kPillowIndexed[] =
    "/usr/bin/python3 -c 'import sys; from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert(\"RGB\"); data = list(im.getdata())\n"
    "cols = sorted(set(data)); idx = {c: i for i, c in enumerate(cols)}\n"
    "p = Image.new(\"P\", im.size); p.putpalette([v for c in cols for v in c]); p.putdata([idx[c] for c in data])\n"
    "p.save(sys.argv[2], **eval(sys.argv[3]))' {src} {out} ";

const ToolCase kToolCases[] = {
    {"ImageMagick GIF", "convert-im6.q16", "convert-im6.q16 {src} GIF:{out}", 97, 61, 200, "GIF89a", false},
    {"ImageMagick GIF87", "convert-im6.q16", "convert-im6.q16 {src} GIF87:{out}", 64, 40, 16, "GIF87a", false},
    {"ImageMagick interlaced", "convert-im6.q16", "convert-im6.q16 {src} -interlace GIF GIF:{out}", 33, 29, 60, "", true},
    {"ImageMagick two colours", "convert-im6.q16", "convert-im6.q16 {src} GIF:{out}", 45, 17, 2, "", false},
    {"pamtogif", "pamtogif", "pamtogif {src} > {out}", 300, 220, 256, "", false},
    {"pamtogif interlaced", "pamtogif", "pamtogif -interlace {src} > {out}", 41, 19, 5, "", true},
    {"ppmtogif", "ppmtogif", "ppmtogif {src} > {out}", 120, 3, 9, "", false},
    {"Pillow", "/usr/bin/python3", "{pil} '{\"interlace\": False}'", 257, 130, 256, "", false},
    // Pillow interlaces only images of 16 rows or more.
    {"Pillow interlaced", "/usr/bin/python3", "{pil} '{\"interlace\": True}'", 18, 41, 3, "", true},
    {"Pillow comment and transparency", "/usr/bin/python3",
     "{pil} '{\"interlace\": False, \"comment\": b\"x,y\", \"transparency\": 2}'", 20, 20, 12, "GIF89a", false},
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::string expand(std::string cmd, const std::string& src, const std::string& out) {
  auto replace = [&cmd](const std::string& key, const std::string& value) {
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
  };
  replace("{pil}", kPillowIndexed);
  replace("{src}", "'" + src + "'");
  replace("{out}", "'" + out + "'");
  return cmd;
}

class ToolFiles : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFiles, DecodeExactlyAsGiftopnm) {
  const ToolCase& c = GetParam();
  if (!testsupport::have_program(c.program) || !giftest::oracle_available(Oracle::kGiftopnm)) {
    GTEST_SKIP() << c.program << " or giftopnm missing";
  }
  if (std::string(c.program) == "/usr/bin/python3" && !giftest::oracle_available(Oracle::kPillow)) {
    GTEST_SKIP() << "Pillow missing";
  }
  TempDir dir;
  Picture source = giftest::test_picture(c.width, c.height, c.colours, 7);
  std::string src = dir.file("source.ppm"), gif = dir.file("fixture.gif");
  giftest::write_ppm(src, source);
  ASSERT_EQ(testsupport::run(expand(c.command, src, gif) + " 2>/dev/null"), 0) << c.name;
  if (*c.signature) {
    EXPECT_EQ(read_signature(gif), c.signature);
  }

  Decoded d;
  giftest::decode_bytes(testsupport::read_file(gif), &d);
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.order.size(), static_cast<size_t>(c.height)) << "every row once";
  if (c.interlaced && c.height > 8) {
    EXPECT_EQ(d.order[1], 8);
  }
  Picture theirs;
  ASSERT_TRUE(giftest::oracle_decode(Oracle::kGiftopnm, gif, dir.path(), &theirs));
  Picture ours = giftest::rgb_of(d);
  EXPECT_EQ(ours.width, theirs.width);
  EXPECT_EQ(ours.height, theirs.height);
  EXPECT_TRUE(ours.pixels == theirs.pixels) << c.name;
  EXPECT_TRUE(ours.pixels == source.pixels) << "the tool kept every colour";
}

INSTANTIATE_TEST_SUITE_P(Gif, ToolFiles, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

// gifbuild turns a text description into a GIF: colour tables global, local or both, image
// positions inside a larger screen, interlace, extensions and an animation loop block.
struct BuildCase {
  const char* name;
  bool screen_map, image_map, interlaced, offset, loop_block;
  int colours;
};

const BuildCase kBuildCases[] = {
    {"global_table", true, false, false, false, false, 16},
    {"local_table_only", false, true, false, false, false, 7},
    {"local_table_beside_global", true, true, false, false, false, 20},
    {"interlaced_offset_in_screen", true, false, true, true, false, 4},
    {"loop_block_before_image", true, false, false, false, true, 2},
};

std::string gifbuild_text(const BuildCase& c, int width, int height, const std::vector<int>& pixels) {
  std::ostringstream t;
  t << "screen width " << width + (c.offset ? 9 : 0) << "\nscreen height " << height + (c.offset ? 4 : 0)
    << "\nscreen colors " << 256 << "\nscreen background 0\npixel aspect byte 0\n";
  if (c.loop_block) t << "netscape loop 0\n";
  auto table = [&t](int n, int salt) {
    char line[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "\trgb %03d %03d %03d\n", (i * 37 + salt) & 255, (i * 11 + 2 * salt) & 255, (255 - i * 5) & 255);
      t << line;
    }
    t << "end\n";
  };
  if (c.screen_map) {
    t << "screen map\n";
    table(c.colours, 0);
  }
  t << "image\n";
  if (c.offset) t << "image left 5\nimage top 3\n";
  if (c.interlaced) t << "image interlaced\n";
  if (c.image_map) {
    t << "image map\n";
    table(c.colours, 100);
  }
  t << "image bits " << width << " by " << height << " hex\n";
  char hex[4];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::snprintf(hex, sizeof hex, "%02x", pixels[static_cast<size_t>(y * width + x)]);
      t << hex;
    }
    t << "\n";
  }
  t << "comment\nafter the image\nend\n";
  return t.str();
}

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuiltFiles : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuiltFiles, DecodeExactlyAsGiftopnm) {
  const BuildCase& c = GetParam();
  if (!testsupport::have_program("gifbuild") || !giftest::oracle_available(Oracle::kGiftopnm)) {
    GTEST_SKIP() << "gifbuild or giftopnm missing";
  }
  TempDir dir;
  const int width = 23, height = 13;
  std::vector<int> pixels = sequence(width * height, c.colours);
  std::string text = dir.file("image.txt"), gif = dir.file("built.gif");
  std::ofstream(text) << gifbuild_text(c, width, height, pixels);
  ASSERT_EQ(testsupport::run("gifbuild '" + text + "' > '" + gif + "' 2>/dev/null"), 0);

  Decoded d;
  giftest::decode_bytes(testsupport::read_file(gif), &d);
  ASSERT_EQ(d.result, 0);
  if (c.offset) {
    // An image inside a larger screen shows at its place on the background (index 0); the
    // pages tests compare such files with ImageMagick.
    const int left = 5, top = 3;
    ASSERT_EQ(+d.header.bmi.biWidth, width + 9);
    ASSERT_EQ(d.order.size(), static_cast<size_t>(height + 4));
    for (int y = 0; y < height + 4; ++y) {
      for (int x = 0; x < width + 9; ++x) {
        bool inside = x >= left && x < left + width && y >= top && y < top + height;
        ASSERT_EQ(giftest::index_at(d, y, x), inside ? pixels[static_cast<size_t>((y - top) * width + x - left)] : 0);
      }
    }
    return;
  }
  EXPECT_EQ(+d.header.bmi.biWidth, width);
  ASSERT_EQ(d.order.size(), static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) ASSERT_EQ(giftest::index_at(d, y, x), pixels[static_cast<size_t>(y * width + x)]);
  }
  Picture theirs;
  ASSERT_TRUE(giftest::oracle_decode(Oracle::kGiftopnm, gif, dir.path(), &theirs));
  EXPECT_TRUE(giftest::rgb_of(d).pixels == theirs.pixels);
}

INSTANTIATE_TEST_SUITE_P(Gif, BuiltFiles, ::testing::ValuesIn(kBuildCases),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

// Pillow's own test GIFs: comments, transparency, disposal, odd palettes, several frames;
// their first images against giftopnm's.
TEST(GifCorpus, FirstImagesDecodeAsOtherDecodersSeeThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/pillow")) GTEST_SKIP() << "no corpus";
  if (!giftest::oracle_available(Oracle::kGiftopnm)) GTEST_SKIP() << "giftopnm missing";
  TempDir dir;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus + "/pillow")) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    long blocks = testsupport::live_blocks();
    Decoded d;
    giftest::decode_bytes(testsupport::read_file(entry.path().string()), &d);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    Picture theirs;
    // giftopnm refuses some of these files as a whole (a frame off the screen, no colour
    // table at all, an image of 65535 x 65535 without data): they only must not harm us.
    if (!giftest::oracle_decode(Oracle::kGiftopnm, entry.path().string(), dir.path(), &theirs)) continue;
    ASSERT_EQ(d.result, 0);
    // giftopnm gives the first image alone; one smaller than its screen shows on the screen
    // here, which the pages tests compare with ImageMagick.
    if (theirs.width < d.header.bmi.biWidth || theirs.height < d.header.bmi.biHeight) continue;
    Picture ours = giftest::rgb_of(d);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    EXPECT_TRUE(ours.pixels == theirs.pixels);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

// ---- Hand-made files: layout ------------------------------------------------------------

TEST(GifLayout, ExtensionsBeforeTheImageChangeNothing) {
  GifParts plain;
  plain.global_table = ramp(4);
  plain.width = 6;
  plain.height = 2;
  plain.min_code_size = 2;
  plain.data = root_data(2, sequence(12, 4));
  GifParts with = plain;
  with.before_image = giftest::sample_extensions();
  with.before_image.insert(with.before_image.end(), with.before_image.begin(), with.before_image.end());
  Decoded a, b;
  giftest::decode_bytes(giftest::make_gif(plain), &a);
  giftest::decode_bytes(giftest::make_gif(with), &b);
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(std::memcmp(&a.header, &b.header, sizeof a.header), 0);
}

TEST(GifLayout, Gif87aIsScannedForTheImageSeparator) {
  GifParts p;
  p.version = "87a";
  p.global_table = ramp(2);
  p.width = 3;
  p.min_code_size = 2;
  p.before_image = {0x00, 0x21, 0x99, 0x3B};  // bytes 87a does not define
  p.data = root_data(2, {1, 0, 1});
  Decoded d;
  giftest::decode_bytes(giftest::make_gif(p), &d);
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.rows[0].size(), 4u);
  EXPECT_EQ(d.rows[0][0], 0xA0);
}

// The bit count follows the colour count; the palette holds the table, then black.
struct DepthCase {
  int global_entries, local_entries, expect_bits;
};
const DepthCase kDepthCases[] = {{2, 0, 1}, {4, 0, 4}, {16, 0, 4}, {32, 0, 8}, {256, 0, 8},
                                 {0, 2, 1}, {0, 8, 4}, {0, 64, 8}, {0, 0, 1}};

TEST(GifLayout, BitCountAndPaletteFollowTheColourTable) {
  for (const DepthCase& c : kDepthCases) {
    SCOPED_TRACE(testing::Message() << c.global_entries << " global, " << c.local_entries << " local");
    GifParts p;
    p.global_table = ramp(c.global_entries);
    p.local_table = ramp(c.local_entries);
    std::vector<Rgb> table = c.global_entries ? p.global_table : p.local_table;
    p.width = 4;
    p.min_code_size = 2;
    p.data = root_data(2, {0, 1, 1, 0});
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(+d.header.bmi.biBitCount, c.expect_bits);
    EXPECT_EQ(+d.header.bmi.biSizeImage, 4u);
    for (int i = 0; i < (1 << c.expect_bits); ++i) {
      const IMG_RGBQUAD& q = d.header.palette[i];
      Rgb want = static_cast<size_t>(i) < table.size() ? table[static_cast<size_t>(i)] : Rgb{0, 0, 0};
      ASSERT_EQ(q.rgbRed, want.r) << i;
      ASSERT_EQ(q.rgbGreen, want.g) << i;
      ASSERT_EQ(q.rgbBlue, want.b) << i;
      ASSERT_EQ(q.rgbReserved, 0);
    }
  }
}

// A local table comes between the 9-byte descriptor and the LZW code size; it is the
// image's palette even beside a global one, and the two size codes together give the depth.
TEST(GifLayout, LocalTableBesideGlobalIsThePalette) {
  GifParts p;
  p.global_table = ramp(4);
  p.local_table = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {9, 9, 9}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  p.width = 5;
  p.min_code_size = 3;
  p.data = root_data(3, {7, 0, 4, 2, 1});
  Decoded d;
  giftest::decode_bytes(giftest::make_gif(p), &d);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(+d.header.bmi.biBitCount, 4);  // size codes 1 | 2 = 3: 16 colours
  EXPECT_EQ(d.header.palette[4].rgbRed, 1);
  EXPECT_EQ(d.header.palette[7].rgbBlue, 12);
  EXPECT_EQ(d.header.palette[8].rgbRed, 0);
  ASSERT_EQ(d.rows[0].size(), 4u);
  EXPECT_EQ(d.rows[0][0], 0x70);
  EXPECT_EQ(d.rows[0][1], 0x42);
  EXPECT_EQ(d.rows[0][2], 0x10);
}

// A code size byte of 0 or above 8 falls back to the table's size code + 1.
// Sizes 9 to 11 are taken as given (Pillow's issue_2811.gif in the corpus test has 11).
TEST(GifLayout, OutOfRangeCodeSizeFallsBackToTheTableSize) {
  for (int byte : {0, 12, 200}) {
    SCOPED_TRACE(byte);
    GifParts p;
    p.global_table = ramp(8);  // size code 2: roots of 3 bits
    p.width = 4;
    p.min_code_size = byte;
    p.data = root_data(3, {7, 6, 1, 0});
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.order.size(), 1u);
    EXPECT_EQ(d.rows[0][0], 0x76);
    EXPECT_EQ(d.rows[0][1], 0x10);
  }
}

TEST(GifLayout, InterlacedRowsArriveInPassOrder) {
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {5, {0, 4, 2, 1, 3}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  for (const auto& [height, order] : cases) {
    SCOPED_TRACE(height);
    GifParts p;
    p.global_table = ramp(256);
    p.width = 2;
    p.height = height;
    p.interlaced = true;
    std::vector<int> pixels;
    for (int i = 0; i < height; ++i) pixels.insert(pixels.end(), {i, 255 - i});
    p.data = root_data(8, pixels);
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.order, order);
    // The k-th row of the data lands on the k-th row of the pass order.
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(d.rows[static_cast<size_t>(order[k])][0], k);
  }
}

struct ShortCase {
  const char* name;
  size_t keep;  // bytes of the file kept
  int result;
};

TEST(GifLayout, FilesCutInTheirHeadersAreErrors) {
  GifParts p;
  p.global_table = ramp(4);
  p.local_table = ramp(4);
  p.before_image = giftest::sample_extensions();
  p.width = 3;
  p.min_code_size = 2;
  p.data = root_data(2, {1, 2, 3});
  std::vector<uint8_t> file = giftest::make_gif(p);
  const size_t extensions_end = 13 + 12 + p.before_image.size();
  const ShortCase cases[] = {
      {"screen header", 12, IMG_ERR_READ},
      {"global table", 20, IMG_ERR_READ},
      {"extension", 13 + 12 + 5, IMG_ERR_HEADER},
      {"descriptor", extensions_end + 1 + 8, IMG_ERR_READ},
      {"local table", extensions_end + 1 + 9 + 11, IMG_ERR_READ},
      {"code size", extensions_end + 1 + 9 + 12, IMG_ERR_READ},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    giftest::decode_bytes(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(c.keep)), &d);
    EXPECT_EQ(d.result, c.result);
    EXPECT_FALSE(d.header_seen);
  }
  GifParts no_image = p;
  no_image.version = "87a";
  std::vector<uint8_t> only_header = giftest::make_gif(no_image);
  only_header.resize(13 + 12);
  only_header.push_back(0x3B);
  Decoded d;
  giftest::decode_bytes(only_header, &d);
  EXPECT_EQ(d.result, IMG_ERR_HEADER) << "no image separator before the end";
}

TEST(GifLayout, EmptyImageSizeIsABadHeader) {
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
    GifParts p;
    p.global_table = ramp(4);
    p.width = w;
    p.height = h;
    p.min_code_size = 2;
    p.data = root_data(2, {1, 2, 3, 0});
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    EXPECT_EQ(d.result, IMG_ERR_HEADER) << w << "x" << h;
    EXPECT_FALSE(d.header_seen);
  }
}

// ---- Hand-made files: the code stream ---------------------------------------------------

GifParts four_colour_image(int width, int height) {
  GifParts p;
  p.global_table = ramp(4);
  p.width = width;
  p.height = height;
  p.min_code_size = 2;
  return p;
}

TEST(GifCodes, StreamsThatEndEarlyKeepTheirCompleteRows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t rows;
  };
  std::vector<int> pixels = sequence(4 * 5, 4);
  std::vector<int> two_rows_and_a_bit(pixels.begin(), pixels.begin() + 10);

  RootCoder junk_after_clear(2);
  junk_after_clear.clear();
  for (int i = 0; i < 8; ++i) junk_after_clear.pixel(static_cast<uint32_t>(pixels[static_cast<size_t>(i)]));
  junk_after_clear.clear();
  junk_after_clear.code(6);  // defined before the clear, not after it

  RootCoder end_after_clear(2);
  end_after_clear.clear();
  for (int i = 0; i < 4; ++i) end_after_clear.pixel(static_cast<uint32_t>(pixels[static_cast<size_t>(i)]));
  end_after_clear.clear();
  end_after_clear.end();
  end_after_clear.pixel(0);

  RootCoder undefined(2);
  undefined.clear();
  for (int i = 0; i < 12; ++i) undefined.pixel(static_cast<uint32_t>(pixels[static_cast<size_t>(i)]));
  undefined.code(31);  // well beyond the next free code

  std::vector<uint8_t> cut = root_data(2, pixels);
  cut.resize(cut.size() / 2);  // no zero-length block and no trailer either

  const Case cases[] = {
      {"end code", root_data(2, two_rows_and_a_bit), 2},
      {"data stop", root_data(2, two_rows_and_a_bit, false), 2},
      {"non-root after clear", junk_after_clear.stream().sub_blocks(), 2},
      {"end code after clear", end_after_clear.stream().sub_blocks(), 1},
      {"undefined code", undefined.stream().sub_blocks(), 3},
      {"file cut", cut, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifParts p = four_colour_image(4, 5);
    p.data = c.data;
    std::vector<uint8_t> file = giftest::make_gif(p);
    if (std::string(c.name) == "file cut") file.resize(file.size() - 1);
    Decoded d;
    giftest::decode_bytes(file, &d);
    EXPECT_EQ(d.result, 0);
    if (std::string(c.name) == "file cut") {
      EXPECT_LT(d.order.size(), 5u);
      EXPECT_GT(d.order.size(), 0u);
      continue;
    }
    ASSERT_EQ(d.order.size(), c.rows);
    for (size_t y = 0; y < c.rows; ++y) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(giftest::index_at(d, static_cast<int>(y), x), pixels[y * 4 + static_cast<size_t>(x)]);
    }
  }
}

TEST(GifCodes, SurplusDataNeverGivesRowsPastTheImage) {
  for (bool interlaced : {false, true}) {
    GifParts p = four_colour_image(3, 9);
    p.interlaced = interlaced;
    p.data = root_data(2, sequence(3 * 9 * 40, 4));
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    EXPECT_EQ(d.result, 0);
    ASSERT_EQ(d.order.size(), 9u) << interlaced;
    for (int n : d.order) EXPECT_LT(n, 9);
  }
}

// Data that hold no code at all are no image; data that start without a clear code are (the
// table starts cleared), and are compared with giftopnm below.
TEST(GifCodes, DataWithoutAnyCodeAreRefused) {
  GifParts p = four_colour_image(2, 1);
  p.data = {0};
  Decoded d;
  giftest::decode_bytes(giftest::make_gif(p), &d);
  EXPECT_EQ(d.result, IMG_ERR_HEADER);
}

// Strings, the code defined by the step that uses it, widths growing to 12 bits, a table
// that fills up without a clear, sub-blocks of every length, data that start without a clear
// and clears that follow clears: giftopnm decodes the same stream to the same pixels.
TEST(GifCodes, CodeStreamsDecodeAsGiftopnmDecodesThem) {
  if (!giftest::oracle_available(Oracle::kGiftopnm)) GTEST_SKIP() << "giftopnm missing";
  struct Case {
    const char* name;
    int root_bits;
    size_t block_size;
    std::vector<uint8_t> codes;
  };
  auto strings = [](int root_bits, int count, bool clears, bool leading_clear = true, bool clear_twice = false) {
    // Roots, earlier strings and the newest string (while the table has room, the one being
    // defined by the step itself).
    RootCoder c(root_bits);
    if (leading_clear) c.clear();
    if (clear_twice) c.clear();
    c.pixel(1);
    uint32_t first_free = (1u << root_bits) + 2, defined = first_free;  // next code to be defined
    unsigned s = 99;
    for (int i = 0; i < count; ++i) {
      s = s * 1103515245u + 12345u;
      uint32_t pick = (s >> 16) % 4;
      uint32_t newest = std::min<uint32_t>(defined, 4095);
      uint32_t code = pick < 2    ? (s >> 8) % (1u << root_bits)
                      : pick == 2 ? first_free + (s >> 4) % (newest - first_free + 1)
                                  : newest;
      c.code(code);
      if (defined < 4096) ++defined;
      if (clears && defined == 4096) {
        c.clear();
        if (clear_twice) c.clear();
        c.pixel(0);
        defined = first_free;
      }
    }
    c.end();
    return c.stream().bytes();
  };
  const Case cases[] = {
      {"two-bit roots, table filled and kept", 2, 255, strings(2, 9000, false)},
      {"eight-bit roots with clears", 8, 100, strings(8, 12000, true)},
      {"four-bit roots, tiny blocks", 4, 1, strings(4, 3000, true)},
      {"no clear code first", 4, 255, strings(4, 5000, true, false)},
      {"every clear code twice", 8, 255, strings(8, 12000, true, true, true)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Enough rows of 64 pixels for every pixel the codes give; the last row may stay partial.
    GifParts p;
    p.global_table = ramp(1 << c.root_bits);
    p.min_code_size = c.root_bits;
    p.width = 64;
    p.height = 4000;
    std::vector<uint8_t> blocks;
    for (size_t i = 0; i < c.codes.size(); i += c.block_size) {
      size_t n = std::min(c.block_size, c.codes.size() - i);
      blocks.push_back(static_cast<uint8_t>(n));
      blocks.insert(blocks.end(), c.codes.begin() + static_cast<long>(i), c.codes.begin() + static_cast<long>(i + n));
    }
    blocks.push_back(0);
    p.data = blocks;
    Decoded probe;
    giftest::decode_bytes(giftest::make_gif(p), &probe);
    ASSERT_EQ(probe.result, 0);
    ASSERT_GT(probe.order.size(), 20u);
    ASSERT_LT(probe.order.size(), 4000u) << "the image holds more rows than the codes give";
    // The same codes in an image exactly as tall as the complete rows.
    p.height = static_cast<int>(probe.order.size());
    std::string gif = dir.file("codes.gif");
    testsupport::write_file(gif, giftest::make_gif(p));
    Decoded d;
    giftest::decode_bytes(testsupport::read_file(gif), &d);
    ASSERT_EQ(d.result, 0);
    Picture theirs;
    ASSERT_TRUE(giftest::oracle_decode(Oracle::kGiftopnm, gif, dir.path(), &theirs));
    EXPECT_TRUE(giftest::rgb_of(d).pixels == theirs.pixels);
  }
}

// Roots above the colour count are kept as they are in 8-bit rows, and masked to the nibble
// or bit they are packed into, so that they never spill into the neighbouring pixel.
TEST(GifCodes, IndexesAboveTheTableStayInTheirPixel) {
  struct Case {
    int entries, bits;
    std::vector<uint8_t> row;
  };
  const Case cases[] = {
      {2, 1, {0b01101000, 0, 0, 0}},
      {16, 4, {0x0F, 0x10, 0xF0, 0}},
      {32, 8, {0x00, 0xFF, 0x31, 0x10, 0xEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    GifParts p;
    p.global_table = ramp(c.entries);
    p.width = 5;
    p.min_code_size = 8;  // roots of 8 bits whatever the table holds
    p.data = root_data(8, {0x00, 0xFF, 0x31, 0x10, 0xEF});
    Decoded d;
    giftest::decode_bytes(giftest::make_gif(p), &d);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(+d.header.bmi.biBitCount, c.bits);
    std::vector<uint8_t> row = c.row;
    row.resize(d.rows[0].size(), 0);
    EXPECT_EQ(d.rows[0], row);
  }
}

// ---- The line sink -----------------------------------------------------------------------

TEST(GifSink, CallbackResultsStopTheReaderAndNothingLeaks) {
  GifParts p = four_colour_image(4, 6);
  p.data = root_data(2, sequence(24, 4));
  std::vector<uint8_t> file = giftest::make_gif(p);
  long blocks = testsupport::live_blocks();
  Decoded refuse_header;
  refuse_header.header_result = -5;
  giftest::decode_bytes(file, &refuse_header);
  EXPECT_EQ(refuse_header.result, -5);
  EXPECT_TRUE(refuse_header.order.empty());
  Decoded refuse_line;
  refuse_line.fail_at_line = 3;
  refuse_line.fail_code = -77;
  giftest::decode_bytes(file, &refuse_line);
  EXPECT_EQ(refuse_line.result, -77);
  EXPECT_EQ(refuse_line.order.size(), 3u);
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

TEST(GifSink, HandleDecodeOfAFileLeaksNothing) {
  GifParts p = four_colour_image(7, 3);
  p.data = root_data(2, sequence(21, 4));
  TempDir dir;
  std::string path = dir.file("small.gif");
  testsupport::write_file(path, giftest::make_gif(p));
  long blocks = testsupport::live_blocks();
  EXPECT_EQ(IMGLOW_get_filetype(path.c_str()), IMG_TYPE_GIF);
  int h = IMG_decompress_bitmap(path.c_str());
  ASSERT_GE(h, 0);
  Picture pic;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &pic));
  EXPECT_EQ(pic.width, 7);
  EXPECT_EQ(pic.pixels[0], p.global_table[0].r);
  EXPECT_EQ(IMG_delete_bitmap(h), 0);
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

}  // namespace

// The screen around a smaller first image is the background colour, an entry of the global
// table, whatever table the image itself uses.
TEST(GifLayout, TheScreenAroundASmallerImageIsTheBackgroundColour) {
  const Rgb green{0, 200, 0};
  struct Case {
    const char* what;
    std::vector<Rgb> global;
    std::vector<Rgb> local;
    int background;
  } cases[] = {
      {"the global table's colours", {{0, 0, 0}, {255, 0, 0}, green, {0, 0, 255}}, {}, 2},
      {"a local table of its own", {{0, 0, 0}, {255, 0, 0}, green, {0, 0, 255}}, {{9, 9, 9}, {255, 0, 0}, {250, 250, 250}, {1, 2, 3}}, 2},
      {"an index past the image's table",
       {{0, 0, 0}, {255, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, green, {5, 5, 5}},
       {{9, 9, 9}, {255, 0, 0}},
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GifParts p;
    p.screen_width = 7;
    p.screen_height = 5;
    p.global_table = c.global;
    p.local_table = c.local;
    p.left = 2;
    p.top = 1;
    p.width = 3;
    p.height = 2;
    p.min_code_size = 2;
    p.data = root_data(2, std::vector<int>(6, 1));
    std::vector<uint8_t> file = giftest::make_gif(p);
    file[11] = static_cast<uint8_t>(c.background);  // the screen's background index
    Decoded d;
    giftest::decode_bytes(file, &d);
    ASSERT_EQ(d.result, 0);
    Picture pic = giftest::rgb_of(d);
    ASSERT_EQ(pic.width, 7);
    auto at = [&](int x, int y) {
      const uint8_t* q = &pic.pixels[3 * (static_cast<size_t>(y) * 7 + x)];
      return Rgb{q[0], q[1], q[2]};
    };
    for (auto [x, y] : {std::pair{0, 0}, std::pair{6, 4}, std::pair{1, 1}, std::pair{5, 2}}) {
      EXPECT_EQ(at(x, y).g, 200) << x << "," << y;
      EXPECT_EQ(at(x, y).r, 0) << x << "," << y;
    }
    EXPECT_EQ(at(2, 1).r, 255);
    EXPECT_EQ(at(4, 2).r, 255);
  }
}
