// Our JPEG files read by independent decoders: djpeg, ImageMagick and Pillow decode every
// quality of 24-bit, 8-bit colour and 8-bit grey images of odd sizes without a word on
// stderr, at the size written and close to the source; streams that once needed codes the
// tables lack (high qualities, hard edges) decode cleanly too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "jpeg_encode_fixtures.h"
#include "support/conformance.h"
#include "support/test_support.h"

using jpegtest::Picture;
using jpegtest::Source;
using testsupport::TempDir;

namespace {

struct Decoder {
  const char* name;
  const char* pattern;  // {in} -> PNM {out}
};

const Decoder kDecoders[] = {
    {"djpeg", "djpeg {in} > {out}"},
    {"ImageMagick", "{im} {in} ppm:{out}"},
    {"Pillow", "/usr/bin/python3 -c \"import sys; from PIL import Image; "
               "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}"},
};

bool have_pillow() {
  return testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

bool available(const Decoder& d) {
  if (std::string(d.name) == "Pillow") return have_pillow();
  return conformance::have_tools(d.pattern);
}

// Decodes with stderr kept: a clean decode says nothing.
::testing::AssertionResult decode_cleanly(const Decoder& d, const std::string& jpg, const TempDir& dir,
                                          Picture* out) {
  std::string ppm = dir.file("decoded.ppm"), err = dir.file("stderr.txt");
  std::string command = d.pattern;
  auto put = [&](const std::string& key, const std::string& value) {
    size_t at = command.find(key);
    if (at != std::string::npos) command.replace(at, key.size(), "'" + value + "'");
  };
  put("{in}", jpg);
  put("{out}", ppm);
  if (size_t at = command.find("{im}"); at != std::string::npos) command.replace(at, 4, conformance::imagemagick());
  int status = testsupport::run(command + " 2> '" + err + "'");
  std::vector<uint8_t> said = testsupport::read_file(err);
  if (status != 0) return ::testing::AssertionFailure() << d.name << " failed (" << status << ")";
  if (!said.empty()) return ::testing::AssertionFailure() << d.name << " said: " << std::string(said.begin(), said.end());
  if (!testsupport::read_pnm(ppm, out)) return ::testing::AssertionFailure() << d.name << " wrote no PNM";
  return ::testing::AssertionSuccess();
}

struct Kind {
  const char* name;
  Source (*make)(int, int);
  double allowance;  // dB below the floor: the palette's 51-level steps are hard edges
};

// The least PSNR (dB) a quality must reach on these smooth sources. The encoder's fixed
// chroma choice (left sample of each pair, luminance weights summing to 1031/1024) limits even
// quality 100 to about 40 dB on colour.
double floor_for(int quality) { return quality <= 1 ? 14 : quality <= 25 ? 27 : quality < 75 ? 28 : 29; }

TEST(JpegEncodeDecoders, EveryQualityEveryKind) {
  TempDir dir;
  const Kind kinds[] = {{"24-bit", jpegtest::smooth_rgb, 0},
                        {"8-bit colour palette", jpegtest::smooth_palette, 4},
                        {"8-bit grey", jpegtest::smooth_grey, 0}};
  int decoders = 0;
  for (const Decoder& d : kDecoders) decoders += available(d);
  if (decoders == 0) GTEST_SKIP() << "no JPEG decoder installed";
  for (const Kind& kind : kinds) {
    Source source = kind.make(45, 29);
    Picture expected = source.picture();
    for (int quality : {1, 25, 50, 75, 90, 95, 100}) {
      std::string jpg = dir.file("ours.jpg");
      testsupport::write_file(jpg, jpegtest::encode(source, quality));
      for (const Decoder& d : kDecoders) {
        if (!available(d)) continue;
        Picture got;
        ASSERT_TRUE(decode_cleanly(d, jpg, dir, &got)) << kind.name << " q" << quality;
        ASSERT_EQ(got.width, 45);
        ASSERT_EQ(got.height, 29);
        double db = jpegtest::psnr(expected, got);
        EXPECT_GE(db, floor_for(quality) - kind.allowance) << kind.name << " q" << quality << " " << d.name;
      }
    }
  }
}

// Grey palettes other than the identity ramp: levels come from the palette, not the indices.
TEST(JpegEncodeDecoders, GreyPaletteLevels) {
  if (!testsupport::have_program("djpeg")) GTEST_SKIP() << "djpeg not installed";
  TempDir dir;
  Source s(24, 16, 8);
  for (int i = 0; i < 256; ++i) s.set_palette(i, uint8_t(i < 32 ? i * 8 + 4 : 255), uint8_t(i < 32 ? i * 8 + 4 : 255), uint8_t(i < 32 ? i * 8 + 4 : 255));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) s.set_index(x, y, uint8_t((x / 8 + y / 8 * 3) * 5));
  std::string jpg = dir.file("grey.jpg");
  testsupport::write_file(jpg, jpegtest::encode(s, 90));
  Picture got;
  ASSERT_TRUE(decode_cleanly(kDecoders[0], jpg, dir, &got));
  EXPECT_EQ(got.channels, 1);
  EXPECT_GE(jpegtest::psnr(s.picture(), got), 40);
}

// Pictures whose quantised values pass what the Annex K tables code at qualities 96 and above:
// a saturated yellow block beside a blue one (DC difference 2048) and one-pixel black and white
// stripes (AC 1024). They must still decode as streams, close to the source.
TEST(JpegEncodeDecoders, ExtremeValuesStayCodable) {
  TempDir dir;
  Source blocks(64, 16, 24), stripes(64, 16, 24);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 64; ++x) {
      if ((x / 16) % 2) blocks.set_rgb(x, y, 0, 0, 255);
      else blocks.set_rgb(x, y, 255, 255, 0);
      uint8_t v = x % 2 ? 255 : 0;
      stripes.set_rgb(x, y, v, v, v);
    }
  }
  for (const Decoder& d : kDecoders) {
    if (!available(d)) continue;
    for (int quality : {96, 100}) {
      for (const Source* s : {&blocks, &stripes}) {
        std::string jpg = dir.file("extreme.jpg");
        testsupport::write_file(jpg, jpegtest::encode(*s, quality));
        Picture got;
        ASSERT_TRUE(decode_cleanly(d, jpg, dir, &got)) << quality;
        EXPECT_GE(jpegtest::psnr(s->picture(), got), 12) << d.name << " q" << quality;
      }
    }
  }
}

// A stream longer than the 10000-byte output block, in many blocks: noise at quality 100.
TEST(JpegEncodeDecoders, LongStreamInBlocks) {
  if (!testsupport::have_program("djpeg")) GTEST_SKIP() << "djpeg not installed";
  TempDir dir;
  Source s(160, 120, 24);
  unsigned seed = 1;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      seed = seed * 1103515245u + 12345u;
      s.set_rgb(x, y, uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8));
    }
  }
  std::vector<uint8_t> stream = jpegtest::encode(s, 100);
  ASSERT_GT(stream.size(), 30000u);
  std::string jpg = dir.file("long.jpg");
  testsupport::write_file(jpg, stream);
  Picture got;
  ASSERT_TRUE(decode_cleanly(kDecoders[0], jpg, dir, &got));
  EXPECT_EQ(got.width, 160);
  EXPECT_EQ(got.height, 120);
}

}  // namespace
