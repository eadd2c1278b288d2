// Samples the row converter takes narrowed to 8 bits: 12- and 32-bit grey, 32-bit floats,
// 16-bit grey with alpha and RGBA (chunky, tiled, tiled planes), as ImageMagick writes them
// and shows them over white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "tiff_builder.h"
#include "tiff_decode_util.h"

namespace {

using testsupport::Picture;

TEST(TiffWideSamples, DecodeAsImageMagickShowsThem) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  const std::string cd = "cd '" + dir.path() + "' && ";
  // A colour ramp, and one with an alpha ramp across it.
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 40x30 gradient:red-blue rgb.png && convert-im6.q16 rgb.png "
                                  "\\( -size 30x40 gradient: -rotate 90 \\) -alpha off -compose copy_opacity -composite "
                                  "rgba.png"),
            0);
  struct Case {
    const char* name;
    const char* make;  // writes out.tif
  } cases[] = {
      {"12-bit grey", "rgb.png -colorspace gray -depth 12"},
      {"32-bit grey", "rgb.png -colorspace gray -depth 32"},
      {"32-bit float grey", "rgb.png -colorspace gray -define quantum:format=floating-point -depth 32"},
      {"32-bit float RGB", "rgb.png -define quantum:format=floating-point -depth 32"},
      {"16-bit grey and alpha", "rgba.png -colorspace gray -type GrayscaleAlpha -depth 16"},
      {"16-bit RGBA", "rgba.png -depth 16"},
      {"16-bit RGBA in tiles", "rgba.png -depth 16 -define tiff:tile-geometry=16x16"},
      {"16-bit RGBA in tiled planes", "rgba.png -depth 16 -interlace plane -define tiff:tile-geometry=16x16"},
      {"16-bit RGBA big-endian", "rgba.png -depth 16 -endian MSB"},
      {"32-bit RGBA", "rgba.png -depth 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tif = dir.file("out.tif");
    // ImageMagick exits 1 after writing floats (it complains of a predictor tag it set): the
    // file is judged, not the status.
    testsupport::run(cd + "rm -f out.tif && convert-im6.q16 " + std::string(c.make) + " -compress none out.tif 2>/dev/null");
    ASSERT_FALSE(testsupport::read_file(tif).empty());
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(tif, &ours), 0);
    ASSERT_TRUE(conformance::tool_decode("{im} {in} -background white -flatten -depth 8 ppm:{out}", tif, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 2, "ImageMagick"));
  }
}

// Hand-made: floats outside 0..1 are clamped, and 12-bit samples are packed across bytes.
TEST(TiffWideSamples, FloatsClampAndTwelveBitSamplesUnpack) {
  tifftest::TiffBuilder b;
  std::vector<uint8_t> floats;
  for (float v : {-0.5f, 0.0f, 0.5f, 1.0f, 7.0f, 0.25f}) {
    uint8_t q[4];
    std::memcpy(q, &v, 4);
    floats.insert(floats.end(), q, q + 4);
  }
  int strip = b.blob(floats);
  tifftest::Directory& d = b.directory();
  tifftest::basic_image(d, 6, 1, 32, 1, 1, strip);
  d.entries.push_back({339, tifftest::kShort, {3}});
  tifftest::Decoded got = tifftest::decode(b.build());
  ASSERT_GE(got.rc, 0);
  EXPECT_EQ(got.rows[0], (std::vector<uint8_t>{0, 0, 128, 255, 255, 64, 0, 0}));

  tifftest::TiffBuilder twelve;
  // Samples 0xABC, 0x123, 0xFFF, 0x000: packed into six bytes.
  int packed = twelve.blob({0xAB, 0xC1, 0x23, 0xFF, 0xF0, 0x00});
  tifftest::basic_image(twelve.directory(), 4, 1, 12, 1, 1, packed);
  got = tifftest::decode(twelve.build());
  ASSERT_GE(got.rc, 0);
  EXPECT_EQ(got.rows[0], (std::vector<uint8_t>{0xAB, 0x12, 0xFF, 0x00}));
}

// CMYK pages compressed with JPEG (libtiff's new-style JPEG, four components as stored, no
// Adobe segment), in strips and in tiles, show as the same page stored uncompressed does.
TEST(TiffCmykJpeg, StripsAndTilesDecodeAsTheUncompressedPage) {
  if (!conformance::have_tools("{im}") || !testsupport::have_program("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp missing";
  testsupport::TempDir dir;
  const std::string cd = "cd '" + dir.path() + "' && ";
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 48x32 gradient:orange-navy -colorspace cmyk -depth 8 -compress none "
                                  "cmyk.tif 2>/dev/null && tiffcp -c jpeg -r 16 cmyk.tif strips.tif && "
                                  "tiffcp -c jpeg -t -w 16 -l 16 cmyk.tif tiles.tif"),
            0);
  Picture plain;
  ASSERT_GE(conformance::imgkit_decode(dir.file("cmyk.tif"), &plain), 0);
  for (const char* name : {"strips.tif", "tiles.tif"}) {
    SCOPED_TRACE(name);
    Picture ours;
    ASSERT_GE(conformance::imgkit_decode(dir.file(name), &ours), 0);
    ASSERT_EQ(ours.pixels.size(), plain.pixels.size());
    double sum = 0;
    int most = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
      int d = std::abs(int(ours.pixels[i]) - int(plain.pixels[i]));
      sum += d;
      most = std::max(most, d);
    }
    EXPECT_LE(sum / double(ours.pixels.size()), 2.0);
    EXPECT_LE(most, 24);
  }
}

}  // namespace

namespace {

// Palette indices with an alpha sample: the colours they stand for, over white.
TEST(TiffPaletteAlpha, IndicesShowTheirColoursOverWhite) {
  tifftest::TiffBuilder b;
  std::vector<uint8_t> map(3 * 256 * 2, 0);
  auto put_entry = [&](int i, uint16_t r, uint16_t g, uint16_t bl) {
    for (int c = 0; c < 3; ++c) {
      uint16_t v = c == 0 ? r : c == 1 ? g : bl;
      map[2 * (c * 256 + i)] = uint8_t(v);
      map[2 * (c * 256 + i) + 1] = uint8_t(v >> 8);
    }
  };
  put_entry(1, 0xFFFF, 0, 0);       // red
  put_entry(2, 0, 0, 0x8000);       // dark blue
  int cmap = b.blob(map);
  int strip = b.blob({1, 255, 2, 255, 1, 0, 2, 51});
  tifftest::Directory& d = b.directory();
  tifftest::basic_image(d, 4, 1, 8, 2, 3, strip);
  d.entries.push_back({320, tifftest::kShort, {}, {}, cmap});
  d.entries.back().values.assign(3 * 256, 0);  // count only: the values are the blob's
  d.entries.push_back({338, tifftest::kShort, {2}});
  std::vector<uint8_t> file = b.build();
  tifftest::Decoded got = tifftest::decode(file);
  ASSERT_GE(got.rc, 0);
  ASSERT_EQ(got.header.biBitCount, 24);
  const std::vector<uint8_t>& row = got.rows[0];
  // B, G, R: opaque red, opaque blue 128, red fully transparent (white), blue at 51/255.
  EXPECT_EQ((std::vector<uint8_t>(row.begin(), row.begin() + 12)),
            (std::vector<uint8_t>{0, 0, 255, 128, 0, 0, 255, 255, 255, 230, 204, 204}));
}

}  // namespace
