// The TIFF reader against files that other programs write, made at test time, compared pixel
// for pixel with another decoder's output (or with the source picture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::Picture;
using testsupport::TempDir;

constexpr int kWidth = 67, kHeight = 43;  // odd sizes: partial bytes, strips and tiles

// A picture with smooth ramps and noise, so that LZW builds long strings and runs break.
void write_sources(const TempDir& dir) {
  std::vector<uint8_t> rgb, grey, bw;
  uint32_t seed = 12345;
  auto noise = [&seed] { seed = seed * 1103515245 + 12345; return static_cast<uint8_t>(seed >> 16); };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      rgb.push_back(static_cast<uint8_t>(x * 4 + y));
      rgb.push_back(static_cast<uint8_t>(y * 6));
      rgb.push_back(x < 30 ? noise() : static_cast<uint8_t>(x * y));
      grey.push_back(static_cast<uint8_t>(x < 20 ? noise() : (x * 3 + y * 2)));
    }
  }
  std::string head6 = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::string head5 = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::vector<uint8_t> f6(head6.begin(), head6.end()), f5(head5.begin(), head5.end());
  f6.insert(f6.end(), rgb.begin(), rgb.end());
  f5.insert(f5.end(), grey.begin(), grey.end());
  testsupport::write_file(dir.file("rgb.ppm"), f6);
  testsupport::write_file(dir.file("grey.pgm"), f5);
  // Bilevel: the grey picture through a threshold, by netpbm so the tools agree on it.
  testsupport::run("cd " + dir.path() + " && pamthreshold -simple grey.pgm 2>/dev/null | pamtopnm > bw.pbm 2>/dev/null");
  // A few colours for palette files.
  testsupport::run("cd " + dir.path() + " && pnmquant 12 rgb.ppm > few.ppm 2>/dev/null");
}

// How our pixels relate to the reference's where the reader's rules map levels differently.
enum class Levels {
  kSame,
  kLab,     // CIELab: the reader's own conversion, near the tools' only on average
};

struct ToolCase {
  const char* name;
  const char* make;    // shell command in the temp dir writing t.tif
  const char* oracle;  // command writing ref.pnm from t.tif (or a source file name)
  Levels levels;
};

// tifftopnm and PIL are the oracles; `base` is an uncompressed RGB file by pnmtotiff.
const ToolCase kToolCases[] = {
    {"none", "tiffcp -c none base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"packbits", "tiffcp -c packbits base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"lzw", "tiffcp -c lzw base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"lzw_predictor", "tiffcp -c lzw:2 base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"big_endian", "tiffcp -B -c lzw base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"strips_none", "tiffcp -r 5 -c none base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"strips_packbits", "tiffcp -r 5 -c packbits base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"strips_lzw", "tiffcp -r 3 -c lzw:2 base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"planes_none", "tiffcp -p separate -r 7 base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"planes_lzw", "tiffcp -p separate -c lzw base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"planes_packbits", "tiffcp -p separate -r 10 -c packbits base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"tiled", "tiffcp -t -w 32 -l 32 -c lzw base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"grey_lzw", "pnmtotiff -lzw grey.pgm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"grey_predictor", "pnmtotiff -lzw -predictor=2 grey.pgm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"grey_miniswhite", "pnmtotiff -miniswhite grey.pgm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"grey_packbits_mm", "pnmtotiff -packbits grey.pgm > g.tif && tiffcp -B g.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bw_none", "pnmtotiff bw.pbm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bw_miniswhite", "pnmtotiff -miniswhite bw.pbm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bw_packbits", "pnmtotiff -packbits -rowsperstrip=4 bw.pbm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bw_lzw", "pnmtotiff -lzw bw.pbm > t.tif", "tifftopnm t.tif", Levels::kSame},
    {"palette_8", "pnmtotiff -lzw few.ppm > t.tif", "tifftopnm t.tif", Levels::kSame},
    // CMYK becomes RGB by subtraction (255 - C - K, floored at 0) where the tools multiply, so
    // the reference is PIL's raw samples under that rule.
    {"cmyk", "pnmtotiffcmyk rgb.ppm > t.tif",
     "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('t.tif'); "
     "d = bytes(max(0, 255 - p[i] - p[3]) for p in im.getdata() for i in range(3)); "
     "Image.frombytes('RGB', im.size, d).save('ref.ppm')\" && cat ref.ppm",
     Levels::kSame},
    {"magick_palette_8", "convert-im6.q16 few.ppm -type Palette -depth 8 -compress LZW t.tif", "tifftopnm t.tif", Levels::kSame},
    {"magick_palette_4", "convert-im6.q16 few.ppm -colors 12 -type Palette -depth 4 t.tif", "tifftopnm t.tif", Levels::kSame},
    {"magick_grey_4", "convert-im6.q16 grey.pgm -depth 4 t.tif", "tifftopnm t.tif | pnmdepth 255", Levels::kSame},
    {"magick_grey_2", "convert-im6.q16 grey.pgm -depth 2 t.tif", "tifftopnm t.tif | pnmdepth 255", Levels::kSame},
    {"grey_4_miniswhite", "convert-im6.q16 grey.pgm -depth 4 t.tif && tiffset -s 262 0 t.tif",
     "tifftopnm t.tif | pnmdepth 255", Levels::kSame},
    {"grey_2_miniswhite", "convert-im6.q16 grey.pgm -depth 2 t.tif && tiffset -s 262 0 t.tif",
     "tifftopnm t.tif | pnmdepth 255", Levels::kSame},
    // 16-bit samples: the reader keeps the high byte ("MM"), and an 8-bit source widened by 257
    // has exactly the source value there.
    {"magick_grey_16_mm", "convert-im6.q16 grey.pgm -depth 16 -endian MSB t.tif", "cat grey.pgm", Levels::kSame},
    // Fax strips, through the CCITT decoders.
    {"g3", "tiffcp -c g3 bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"g3_2d", "tiffcp -c g3:2d -r 9 bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"g3_fill", "tiffcp -c g3:fill bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"g4", "tiffcp -c g4 bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"g4_strips_lsb", "tiffcp -c g4 -r 10 -f lsb2msb bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"huffman", "pnmtotiff -g3 -miniswhite bw.pbm > g.tif && tiffcp -c none g.tif n.tif && tiffcp -c g3 n.tif t.tif",
     "tifftopnm t.tif", Levels::kSame},
    {"fax2tiff", "pbmtog3 bw.pbm > f.g3 && fax2tiff -M -o t.tif f.g3", "tifftopnm t.tif", Levels::kSame},
    {"g4_lsb_pnmtotiff", "pnmtotiff -g4 -lsb2msb bw.pbm > t.tif", "tifftopnm t.tif", Levels::kSame},
    // BigTIFF: 8-byte offsets and counts, LONG8 strip tables, in both byte orders.
    {"bigtiff", "tiffcp -8 base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bigtiff_mm_lzw_strips", "tiffcp -8 -B -c lzw:2 -r 5 base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bigtiff_planes", "tiffcp -8 -p separate -r 7 -c packbits base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bigtiff_tiled", "tiffcp -8 -t -w 32 -l 32 -c lzw base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bigtiff_g4_mm", "tiffcp -8 -B -c g4 -r 10 bw_base.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"bigtiff_palette", "pnmtotiff -lzw few.ppm > p.tif && tiffcp -8 p.tif t.tif", "tifftopnm t.tif", Levels::kSame},
    {"magick_lab", "convert-im6.q16 rgb.ppm -colorspace Lab t.tif",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('t.tif').convert('RGB').save('ref.ppm')\" && cat ref.ppm",
     Levels::kLab},
};

class TiffTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TiffTools, DecodesLikeTheOracle) {
  for (const char* p : {"tiffcp", "pnmtotiff", "tifftopnm", "convert-im6.q16", "pnmtotiffcmyk", "pnmquant", "pamthreshold", "fax2tiff", "pbmtog3", "tiffset"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  const ToolCase& c = GetParam();
  TempDir dir;
  write_sources(dir);
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "pnmtotiff rgb.ppm > base.tif 2>/dev/null"), 0);
  ASSERT_EQ(testsupport::run(cd + "pnmtotiff bw.pbm > bw_base.tif 2>/dev/null"), 0);
  ASSERT_EQ(testsupport::run(cd + c.make + " 2>/dev/null"), 0) << c.make;
  ASSERT_EQ(testsupport::run(cd + c.oracle + " > ref.pnm 2>/dev/null"), 0) << c.oracle;
  Picture ref;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("ref.pnm"), &ref));
  ref = testsupport::as_rgb(ref);

  long blocks = testsupport::live_blocks();
  int handle = IMG_decompress_bitmap(dir.file("t.tif").c_str());
  ASSERT_GE(handle, 0) << c.name;
  Picture got;
  ASSERT_TRUE(testsupport::picture_of_handle(handle, &got));
  IMG_delete_bitmap(handle);
  EXPECT_EQ(testsupport::live_blocks(), blocks);

  int w = ref.width, h = ref.height;
  ASSERT_EQ(got.width, w);
  ASSERT_EQ(got.height, h);
  if (c.levels == Levels::kLab) {
    // The conversion is its own (its white point and gamma are not the tools'), so only the
    // average error is bounded: a swapped or unsigned a*/b* shows as large errors.
    long total = 0;
    for (size_t i = 0; i < ref.pixels.size(); ++i) total += std::abs(ref.pixels[i] - got.pixels[i]);
    EXPECT_LT(total / static_cast<double>(ref.pixels.size()), 30.0);
    return;
  }
  int wrong = 0, first = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        uint8_t want = ref.pixels[(static_cast<size_t>(y) * ref.width + x) * 3 + k];
        if (got.pixels[(static_cast<size_t>(y) * w + x) * 3 + k] != want) {
          if (first < 0) first = y * w + x;
          ++wrong;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << c.name << ": first wrong pixel at " << (first < 0 ? 0 : first % w) << ","
                      << (first < 0 ? 0 : first / w);
}

TEST(TiffTools, BigTiffPagesAndTypes) {
  for (const char* p : {"tiffcp", "pnmtotiff"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  TempDir dir;
  write_sources(dir);
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "pnmtotiff rgb.ppm > base.tif 2>/dev/null && pnmtotiff bw.pbm > bw.tif 2>/dev/null && "
                             "tiffcp -8 -c g4 bw.tif g.tif && tiffcp -8 -c lzw base.tif l.tif && tiffcp -8 g.tif base.tif l.tif t.tif"),
            0);
  EXPECT_EQ(IMGLOW_get_pages(dir.file("t.tif").c_str()), 3);
  EXPECT_EQ(IMGLOW_get_filetype(dir.file("t.tif").c_str()), IMG_TYPE_TIFF_G4);
  EXPECT_EQ(IMGLOW_get_filetype(dir.file("l.tif").c_str()), IMG_TYPE_TIFF_LZW);
  auto bytes = testsupport::read_file(dir.file("t.tif"));
  for (int page = 0; page < 3; ++page) {
    int handle = IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), page);
    ASSERT_GE(handle, 0) << page;
    IMG_delete_bitmap(handle);
  }
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 3), IMG_ERR_PAGE);
}

TEST(TiffTools, OneStripLzwWithADamagedStartIsAnError) {
  for (const char* p : {"/usr/bin/python3", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  TempDir dir;
  write_sources(dir);
  std::string cd = "cd " + dir.path() + " && ";
  // The strip's first code is no longer Clear: nothing of the picture can be decoded.
  const char* damage =
      "/usr/bin/python3 -c \"from PIL import Image; import sys; f = sys.argv[1]; "
      "at = Image.open(f).tag_v2[273][0]; b = bytearray(open(f, 'rb').read()); b[at] = 0xFF; "
      "open(f, 'wb').write(b)\" ";
  for (const char* make : {"/usr/bin/python3 -c \"from PIL import Image; Image.open('rgb.ppm').save('t.tif', compression='tiff_lzw')\"",
                           "convert-im6.q16 rgb.ppm -compress LZW t.tif"}) {
    ASSERT_EQ(testsupport::run(cd + make + " && " + damage + "t.tif"), 0) << make;
    int rc = IMG_decompress_bitmap(dir.file("t.tif").c_str());
    if (rc >= 0) IMG_delete_bitmap(rc);
    EXPECT_LT(rc, 0) << make;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TiffTools, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
