// Metafiles against ImageMagick (and libwpg for WPG). No program here writes WMF or WPG, so
// the files read are built here around bitmaps ImageMagick writes, or around row data made up
// at random: ImageMagick must draw or read each exactly as we decode it. ImageMagick's
// metafile renderer cannot draw run-length bitmaps, so those are checked as the same bitmap in
// a BMP file. The files we write must render (WMF, at 96 dpi, which does not resample) or read
// (WPG) exactly in ImageMagick and in libwpg.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/metafile_builder.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;
using metafile::Bytes;

constexpr int kWidth = 37;
constexpr int kHeight = 23;

const char* const kImWmf = "{im} -density 96 {in} -depth 8 ppm:{out}";
const char* const kIm = "{im} {in} -depth 8 ppm:{out}";
// libwpg hands the bitmap out as a base64 BMP; ImageMagick reads that.
const char* const kLibwpg =
    "wpg2raw {in} | sed -n 's/.*binary-data: \\([^,]*\\),.*/\\1/p' | base64 -d > {out}.bmp && "
    "{im} {out}.bmp -depth 8 ppm:{out}";

bool have_imagemagick() { return !conformance::imagemagick().empty(); }

// A deterministic byte source for made-up row data.
struct Lcg {
  uint32_t s;
  int next(int n) {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % static_cast<uint32_t>(n));
  }
};

Picture decode_bytes(const Bytes& file, const testsupport::TempDir& dir, const std::string& name, int* status) {
  std::string path = dir.file(name);
  testsupport::write_file(path, file);
  Picture p;
  *status = conformance::imgkit_decode(path, &p);
  return p;
}

struct BmpSource {
  const char* name;
  int colours;
  const char* writer;
  bool run_length;
};

const BmpSource kBmpSources[] = {
    {"1-bit", 2, "{im} {in} -type Palette -colors 2 -compress none bmp3:{out}", false},
    {"4-bit", 16, "{im} {in} -type Palette -colors 16 -compress none bmp3:{out}", false},
    {"8-bit", 200, "{im} {in} -type Palette -compress none bmp3:{out}", false},
    {"24-bit", 0, "{im} {in} -type TrueColor -compress none bmp3:{out}", false},
    {"RLE8", 200, "{im} {in} -type Palette -compress RLE bmp3:{out}", true},
};

TEST(WmfConformance, BitmapsImageMagickWritesDecodeAsImageMagickDrawsThem) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (int width : {kWidth, 40}) {  // a row with and without padding
    for (const BmpSource& s : kBmpSources) {
      SCOPED_TRACE(testing::Message() << s.name << ", width " << width);
      testsupport::TempDir dir;
      std::string bmp = conformance::tool_written(s.writer, conformance::make_picture(width, kHeight, s.colours), dir, "s.bmp");
      ASSERT_FALSE(bmp.empty());
      const Bytes dib = metafile::dib_of_bmp(testsupport::read_file(bmp));
      Picture bitmap;
      ASSERT_TRUE(conformance::tool_decode(kIm, bmp, &bitmap));
      for (int function : {0x0940, 0x0D33, 0x0F43, 0x0B41}) {
        SCOPED_TRACE(testing::Message() << "function " << std::hex << function);
        std::string wmf = dir.file("s.wmf");
        testsupport::write_file(wmf, metafile::wmf_with_bitmap(function, dib, width, kHeight));
        Picture ours, drawn;
        ASSERT_GE(conformance::imgkit_decode(wmf, &ours), 0);
        if (s.run_length) {
          EXPECT_TRUE(conformance::same_within(bitmap, ours, 0, "ImageMagick's read of the bitmap"));
        } else {
          ASSERT_TRUE(conformance::tool_decode(kImWmf, wmf, &drawn));
          EXPECT_TRUE(conformance::same_within(drawn, ours, 0, "ImageMagick's drawing"));
        }
      }
    }
  }
}

// Run-length rows made up at random, each coding exactly its row's pixels: runs and literals
// (4-bit: of nibbles), an end of line per row, an end of bitmap.
Bytes random_rle(int bits, int width, int height, uint32_t seed) {
  Lcg r{seed};
  Bytes d;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      int left = width - x;
      int n = std::min(left, 1 + r.next(left < 12 ? left : 12));
      if (n >= 3 && r.next(2)) {
        d.push_back(0);
        d.push_back(static_cast<uint8_t>(n));
        int bytes = bits == 8 ? n : (n + 1) / 2;
        for (int i = 0; i < bytes; ++i) d.push_back(static_cast<uint8_t>(r.next(bits == 8 ? 256 : 256)));
        if (bytes & 1) d.push_back(0);
      } else {
        d.push_back(static_cast<uint8_t>(n));
        d.push_back(static_cast<uint8_t>(r.next(256)));
      }
      x += n;
    }
    d.push_back(0);
    d.push_back(0);
  }
  d.push_back(0);
  d.push_back(1);
  return d;
}

TEST(WmfConformance, MadeUpRunLengthBitmapsDecodeAsImageMagickReadsThem) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (int bits : {4, 8}) {
    for (int width : {kWidth, 40, 1}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      metafile::Dib d;
      d.width = width;
      d.height = kHeight;
      d.bits = bits;
      d.compression = bits == 8 ? 1 : 2;
      Lcg colours{7};
      for (int i = 0; i < (1 << bits); ++i) d.palette.push_back(static_cast<uint32_t>(colours.next(1 << 24)));
      d.data = random_rle(bits, width, kHeight, static_cast<uint32_t>(bits * 1000 + width));
      const Bytes dib = metafile::dib_bytes(d);
      testsupport::TempDir dir;
      std::string bmp = dir.file("s.bmp");
      testsupport::write_file(bmp, metafile::bmp_of_dib(dib, 1u << bits));
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode(kIm, bmp, &theirs));
      int status;
      Picture ours = decode_bytes(metafile::wmf_with_bitmap(0x0F43, dib, width, kHeight), dir, "s.wmf", &status);
      ASSERT_GE(status, 0);
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick's read of the bitmap"));
    }
  }
}

TEST(WmfConformance, OurFilesRenderExactlyInImageMagick) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const BmpSource& s : kBmpSources) {
    SCOPED_TRACE(s.name);
    testsupport::TempDir dir;
    std::string bmp = conformance::tool_written(s.writer, conformance::make_picture(kWidth, kHeight, s.colours), dir, "s.bmp");
    Picture source, drawn;
    ASSERT_GE(conformance::imgkit_decode(bmp, &source), 0);
    std::string wmf = dir.file("ours.wmf");
    ASSERT_GE(conformance::imgkit_transcode(bmp, wmf, IMG_TYPE_WMF), 0);
    ASSERT_TRUE(conformance::tool_decode(kImWmf, wmf, &drawn));
    EXPECT_TRUE(conformance::same_within(source, drawn, 0, "ImageMagick's drawing"));
  }
}

TEST(WpgConformance, OurFilesReadExactlyInImageMagickAndLibwpg) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const bool libwpg = conformance::have_tools(kLibwpg);
  for (const BmpSource& s : kBmpSources) {
    if (s.colours == 0) continue;  // WPG holds palette images only
    SCOPED_TRACE(s.name);
    testsupport::TempDir dir;
    for (int width : {kWidth, 300}) {  // 300: rows longer than a literal group
      std::string bmp = conformance::tool_written(s.writer, conformance::make_picture(width, kHeight, s.colours), dir, "s.bmp");
      Picture source, theirs;
      ASSERT_GE(conformance::imgkit_decode(bmp, &source), 0);
      std::string wpg = dir.file("ours.wpg");
      ASSERT_GE(conformance::imgkit_transcode(bmp, wpg, IMG_TYPE_WPG), 0);
      ASSERT_TRUE(conformance::tool_decode(kIm, wpg, &theirs));
      EXPECT_TRUE(conformance::same_within(source, theirs, 0, "ImageMagick"));
      // libwpg draws 1-bit bitmaps black and white whatever the map says; the 2-colour test
      // picture is black and white.
      if (libwpg) {
        ASSERT_TRUE(conformance::tool_decode(kLibwpg, wpg, &theirs));
        EXPECT_TRUE(conformance::same_within(source, theirs, 0, "libwpg"));
      }
    }
  }
  if (!libwpg) GTEST_SKIP() << "libwpg-tools is not installed: only ImageMagick read the files";
}

// Rows made up of every row code, each row filled exactly: runs, runs of 0xFF, literal
// groups and repeats of the row before.
Bytes random_wpg_rows(int row_bytes, int height, uint32_t seed) {
  Lcg r{seed};
  Bytes d;
  int y = 0;
  while (y < height) {
    if (y > 0 && r.next(4) == 0) {
      int n = 1 + r.next(std::min(3, height - y));
      d.push_back(0x00);
      d.push_back(static_cast<uint8_t>(n));
      y += n;
      continue;
    }
    int x = 0;
    while (x < row_bytes) {
      int n = 1 + r.next(std::min(127, row_bytes - x));
      switch (r.next(3)) {
        case 0:
          d.push_back(static_cast<uint8_t>(0x80 | n));
          d.push_back(static_cast<uint8_t>(r.next(256)));
          break;
        case 1:
          d.push_back(0x80);
          d.push_back(static_cast<uint8_t>(n));
          break;
        default:
          d.push_back(static_cast<uint8_t>(n));
          for (int i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(r.next(256)));
      }
      x += n;
    }
    ++y;
  }
  return d;
}

TEST(WpgConformance, MadeUpFilesDecodeAsImageMagickAndLibwpgReadThem) {
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const bool libwpg = conformance::have_tools(kLibwpg);
  for (int depth : {1, 4, 8}) {
    for (int type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << depth << " bits, bitmap type " << type);
      Lcg colours{static_cast<uint32_t>(depth)};
      std::vector<uint32_t> map;
      for (int i = 0; i < (1 << depth); ++i) map.push_back(static_cast<uint32_t>(colours.next(1 << 24)));
      if (depth == 1) map = {0x000000, 0xFFFFFF};
      const int row_bytes = (kWidth * depth + 7) / 8;
      Bytes rows = random_wpg_rows(row_bytes, kHeight, static_cast<uint32_t>(depth * 10 + type));
      Bytes bitmap = type == 1 ? metafile::wpg_bitmap1(kWidth, kHeight, depth, rows)
                               : metafile::wpg_bitmap2(kWidth, kHeight, depth, rows);
      Bytes file = metafile::wpg_file({metafile::wpg_colour_map(0, map), bitmap});
      testsupport::TempDir dir;
      int status;
      Picture ours = decode_bytes(file, dir, "s.wpg", &status), theirs;
      ASSERT_GE(status, 0);
      ASSERT_TRUE(conformance::tool_decode(kIm, dir.file("s.wpg"), &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick"));
      if (libwpg) {
        ASSERT_TRUE(conformance::tool_decode(kLibwpg, dir.file("s.wpg"), &theirs));
        EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "libwpg"));
      }
    }
  }
}

}  // namespace
