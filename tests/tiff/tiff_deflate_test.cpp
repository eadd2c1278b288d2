// Deflate TIFF files from libtiff's tiffcp and ImageMagick decode as tifftopnm decodes them:
// strips, both byte orders, separate planes, the horizontal predictor at 8 and 16
// bits (16-bit samples by their high byte, as the reader delivers them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/line_recorder.h"
#include "support/test_support.h"
#include "tiff/tiff_builder.h"

namespace {

using conformance::Picture;

// tifftopnm's picture with 16-bit samples narrowed to their high byte.
const char* kTifftopnm =
    "tifftopnm {in} 2>/dev/null | /usr/bin/python3 -c \"import sys, re; d = sys.stdin.buffer.read(); "
    "m = re.match(rb'(P[56])\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s+(\\\\d+)\\\\s', d); "
    "out = d if m is None else m.group(1) + b' %s %s 255\\\\n' % (m.group(2), m.group(3)) + "
    "(d[m.end():][0::2] if int(m.group(4)) > 255 else d[m.end():]); "
    "sys.stdout.buffer.write(out)\" > {out}";

TEST(TiffDeflate, FilesLibtiffAndImageMagickWriteDecodeAsTifftopnmDecodesThem) {
  if (!conformance::have_tools("tiffcp tifftopnm")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  struct Variant {
    const char* name;
    int colours;
    const char* make;  // {in} is a PPM, converted to TIFF by pnmtotiff first
  } variants[] = {
      {"RGB strips", 0, "tiffcp -c zip {in}.tif {out}"},
      {"RGB, predictor", 0, "tiffcp -c zip:2 {in}.tif {out}"},
      {"RGB, level 9, big-endian", 0, "tiffcp -B -c zip:p9 {in}.tif {out}"},
      {"RGB separate planes, predictor", 0, "tiffcp -p separate -c zip:2 {in}.tif {out}"},
      {"palette", 200, "tiffcp -c zip {in}.tif {out}"},
      {"16-bit grey, predictor, big-endian", 0, "pnmdepth 65535 {in} | ppmtopgm | pnmtotiff > {in}.16.tif 2>/dev/null && tiffcp -B -c zip:2 {in}.16.tif {out}"},
      {"ImageMagick", 0, "{im} {in} -compress zip tiff:{out}"},
      {"16-bit grey, predictor, little-endian", 0, "pnmdepth 65535 {in} | ppmtopgm | pnmtotiff > {in}.16.tif 2>/dev/null && tiffcp -L -c zip:2 {in}.16.tif {out}"},
      {"ImageMagick, 16-bit grey", 0, "{im} {in} -colorspace Gray -depth 16 -compress zip -define tiff:predictor=2 tiff:{out}"},
  };
  // Each variant gets its own directory, so no file of an earlier one can be taken for its output.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // A variant whose command cannot run here is passed over with continue; GTEST_SKIP would end
    // the whole test and drop the variants after it.
    if (!conformance::have_tools(v.make)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), tif = dir.file("out.tif");
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, v.colours));
    // The plain tiffcp variants read this {in}.tif. The 16-bit ones build {in}.16.tif themselves,
    // and the ImageMagick ones read the PPM directly.
    ASSERT_EQ(testsupport::run("pnmtotiff '" + ppm + "' > '" + ppm + ".tif' 2>/dev/null"), 0);
    conformance::run_tool(v.make, ppm, tif);
    // Shows that the tool really wrote Deflate; without this, a file in another compression could
    // still pass the pixel comparison.
    EXPECT_EQ(IMGLOW_get_filetype(tif.c_str()), IMG_TYPE_TIFF_DEFLATE);
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(tif, &ours), 0);
    // PNM stores 16-bit samples high byte first, so the script keeps every second byte from the
    // first: 0x1234 becomes 0x12. The reader delivers the same byte, which is why the tolerance
    // below can be 0.
    ASSERT_TRUE(conformance::tool_decode(kTifftopnm, tif, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "tifftopnm"));
  }
}

// Ours at every depth read back exactly in libtiff's tools, Pillow and ImageMagick, with the predictor on 8-bit
// grey and 24-bit rows.
TEST(TiffDeflate, OurFilesReadBackInTifftopnmAndPillow) {
  if (!conformance::have_tools("tifftopnm tiffinfo")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  const std::string pillow =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], "
      "'PPM')\" {in} {out}";
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int bits;
    bool grey;
    bool predictor;
  } cases[] = {{"1-bit", 1, true, false}, {"4-bit palette", 4, false, false}, {"8-bit grey", 8, true, true},
               {"8-bit palette", 8, false, false}, {"24-bit", 24, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(37, 23, c.bits);
    if (c.bits < 24) {
      int levels = 1 << c.bits;
      for (int i = 0; i < levels; ++i) {
        uint8_t v = static_cast<uint8_t>(c.bits == 8 ? i : i * 255 / (levels - 1));
        dib.set_palette(i, v, c.grey ? v : static_cast<uint8_t>(255 - v), v);
      }
    }
    for (int y = 0; y < 23; ++y) {
      for (int x = 0; x < 37; ++x) {
        uint32_t v = static_cast<uint32_t>(x * 7 + y * 3);
        dib.set(x, y, c.bits == 24 ? (v * 0x010203u) & 0xFFFFFF : v % (1u << c.bits));
      }
    }
    int h = dib.make_handle();
    // A file of its own: saving into an existing TIFF adds a page.
    std::string tif = dir.file(std::string(c.name) + ".tif"), info = dir.file("info.txt");
    ASSERT_EQ(IMG_save_bitmap(h, tif.c_str(), IMG_TYPE_TIFF_DEFLATE), 0);
    Picture shown, theirs;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    EXPECT_EQ(IMGLOW_get_filetype(tif.c_str()), IMG_TYPE_TIFF_DEFLATE);
    ASSERT_EQ(testsupport::run("tiffinfo '" + tif + "' > '" + info + "' 2>&1"), 0);
    std::vector<uint8_t> text = testsupport::read_file(info);
    std::string listing(text.begin(), text.end());
    EXPECT_EQ(listing.find("Predictor: horizontal") != std::string::npos, c.predictor) << listing;
    ASSERT_TRUE(conformance::tool_decode(kTifftopnm, tif, &theirs));
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "tifftopnm"));
    if (testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
      ASSERT_TRUE(conformance::tool_decode(pillow, tif, &theirs));
      EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "Pillow"));
    }
    if (!conformance::imagemagick().empty()) {
      ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", tif, &theirs));
      // ImageMagick scales a colour map's 16-bit values (ours hold the level times 256) to 8 bits
      // by 255/65535, a step below for bright levels.
      const bool mapped = c.bits > 1 && c.bits < 24 && !c.grey;
      EXPECT_TRUE(conformance::same_within(shown, theirs, mapped ? 1 : 0, "ImageMagick"));
    }
    ASSERT_GE(conformance::imgkit_decode(tif, &theirs), 0);
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "imgkit"));
  }
}

// A zlib stream of stored blocks, one per piece; `damage` breaks the length check of that
// block (a corrupt stream from there on) and `bad_adler` the checksum at the end.
std::vector<uint8_t> zlib_stored(const std::vector<std::vector<uint8_t>>& pieces, int damage = -1,
                                 bool bad_adler = false) {
  std::vector<uint8_t> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const std::vector<uint8_t>& p = pieces[k];
    const uint16_t n = static_cast<uint16_t>(p.size()), check = static_cast<uint16_t>(~n ^ (int(k) == damage));
    z.insert(z.end(), {static_cast<uint8_t>(k + 1 == pieces.size()), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8)});
    z.insert(z.end(), p.begin(), p.end());
    for (uint8_t c : p) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
  }
  const uint32_t adler = (b << 16 | a) ^ (bad_adler ? 1u : 0u);
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<uint8_t>(adler >> (8 * k)));
  return z;
}

// Strips decode the same whatever their byte counts say (they are inflated in one call only
// when the count is right), and a damaged strip keeps every row inflated before the damage,
// the one just before it included; a checksum is not worth the strip's last row.
TEST(TiffDeflate, StripsDecodeWhateverTheirByteCountsSayAndDamageKeepsTheRowsBeforeIt) {
  constexpr uint32_t kWidth = 16, kRowsPerStrip = 4, kStrips = 3;
  auto strip_rows = [&](uint32_t strip, uint32_t first, uint32_t count) {
    std::vector<uint8_t> rows;
    for (uint32_t y = strip * kRowsPerStrip + first; y < strip * kRowsPerStrip + first + count; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) rows.push_back(static_cast<uint8_t>(x * 13 + y * 7));
    }
    return rows;
  };
  enum Counts { kExact, kZero, kHalf, kPastTheEnd, kAbsent };
  struct Case {
    const char* name;
    Counts counts;
    int damaged_block;  // in strip 1, which comes as two blocks of two rows
    bool bad_adler;
  } cases[] = {{"exact counts", kExact, -1, false},     {"counts of 0", kZero, -1, false},
               {"counts of half", kHalf, -1, false},    {"counts past the end", kPastTheEnd, -1, false},
               {"no byte counts", kAbsent, -1, false},  {"a wrong checksum", kExact, -1, true},
               {"second block damaged", kExact, 1, false}};
  testsupport::LineRecord sound;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tifftest::TiffBuilder tiff;
    std::vector<uint32_t> offsets, counts;
    uint32_t at = 8;
    for (uint32_t k = 0; k < kStrips; ++k) {
      std::vector<std::vector<uint8_t>> pieces = {strip_rows(k, 0, 2), strip_rows(k, 2, 2)};
      std::vector<uint8_t> z = k == 1 ? zlib_stored(pieces, c.damaged_block, c.bad_adler) : zlib_stored(pieces);
      tiff.blob(z);
      offsets.push_back(at);
      const uint32_t size = static_cast<uint32_t>(z.size());
      counts.push_back(c.counts == kZero ? 0 : c.counts == kHalf ? size / 2 : c.counts == kPastTheEnd ? 1u << 20 : size);
      at += (size + 1) & ~1u;
    }
    tifftest::Directory& d = tiff.directory();
    d.entries.push_back({256, tifftest::kLong, {kWidth}});
    d.entries.push_back({257, tifftest::kLong, {kRowsPerStrip * kStrips}});
    d.entries.push_back({258, tifftest::kShort, {8}});
    d.entries.push_back({259, tifftest::kShort, {8}});
    d.entries.push_back({262, tifftest::kShort, {1}});
    d.entries.push_back({273, tifftest::kLong, offsets});
    d.entries.push_back({277, tifftest::kShort, {1}});
    d.entries.push_back({278, tifftest::kShort, {kRowsPerStrip}});
    if (c.counts != kAbsent) d.entries.push_back({279, tifftest::kLong, counts});
    const std::vector<uint8_t> file = tiff.build();
    testsupport::LineRecord got = testsupport::record_decode(file);
    ASSERT_EQ(got.result, 0);
    if (c.counts == kExact && c.damaged_block < 0 && !c.bad_adler) {
      sound = got;
      EXPECT_TRUE(testsupport::slices_match_whole(file));
      EXPECT_TRUE(testsupport::truncation_sweep(file, true));
      continue;
    }
    ASSERT_EQ(got.rows.size(), sound.rows.size());
    for (size_t y = 0; y < sound.rows.size(); ++y) {
      // Rows 6 and 7 follow the damage; they stay as the picture was before.
      if (c.damaged_block == 1 && (y == 6 || y == 7)) continue;
      EXPECT_EQ(got.rows[y], sound.rows[y]) << "row " << y;
    }
    if (c.damaged_block == 1) {
      EXPECT_EQ(got.order.size(), sound.order.size() - 2) << "the rows before the damage come out";
    }
  }
}

}  // namespace
