// The TIFF reader on the shared corpus's TIFF files, many malformed on purpose: each decodes or
// fails with a library code, leaks nothing and leaves no temporary file; the lossless ones that
// the reader's rules decode as PIL does match PIL's pixels.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tiff_temp.h"

namespace {

std::string pillow_dir() {
  std::string c = testsupport::corpus_dir();
  return c.empty() ? "" : c + "/pillow";
}

std::vector<std::string> tiff_files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.ends_with(".tif") || n.ends_with(".tiff"))) out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

TEST(TiffCorpus, EveryFileDecodesOrFailsCleanly) {
  std::string dir = pillow_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  auto files = tiff_files(dir);
  ASSERT_FALSE(files.empty());
  tifftest::PrivateTemp temp;
  for (const std::string& name : files) {
    long blocks = testsupport::live_blocks();
    int pages = IMGLOW_get_pages((dir + "/" + name).c_str());
    EXPECT_GE(pages, 1) << name;
    for (int page = 0; page < std::min(pages, 3); ++page) {
      auto bytes = testsupport::read_file(dir + "/" + name);
      int h = IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), page);
      EXPECT_TRUE(h >= 0 || h == IMG_ERR_HEADER || h == IMG_ERR_FORMAT || h == IMG_ERR_READ ||
                  h == IMG_ERR_PAGE || h == IMG_ERR_MEMORY)
          << name << " page " << page << ": " << h;
      if (h >= 0) IMG_delete_bitmap(h);
    }
    EXPECT_EQ(testsupport::live_blocks(), blocks) << name;
  }
  EXPECT_EQ(temp.files(), 0);
}

// Files whose every pixel the reader's rules give as PIL does.
const char* const kExact[] = {
    "hopper.tif",         "tiff_strip_raw.tif", "tiff_strip_planar_raw.tif", "tiff_tiled_raw.tif",
    "multipage.tiff",     "rdf.tif",            "g4-fillorder-test.tif",     "hopper_g4_500.tif",
    "pport_g4.tif",       "compression.tif",    "total-pages-zero.tif",
    // Tiled, one plane and separate planes (16-bit ones by their high bytes, as Pillow shows them).
    "tiff_tiled_planar_lzw.tiff", "tiff_tiled_planar_16bit_RGB.tiff",
};
// Not compared: 12in16bit.tif, whose 12-bit values in 16-bit samples Pillow shows clipped at
// 255, where the reader (as tifftopnm) takes them for the 16-bit intensities they are.

TEST(TiffCorpus, LosslessFilesMatchPil) {
  std::string dir = pillow_dir();
  if (dir.empty() || !testsupport::have_program("/usr/bin/python3")) GTEST_SKIP() << "no corpus or python";
  testsupport::TempDir tmp;
  for (const char* name : kExact) {
    std::string path = dir + "/" + name, ref = tmp.file("ref.ppm");
    ASSERT_EQ(testsupport::run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + path +
                               "').convert('RGB').save('" + ref + "')\" 2>/dev/null"), 0) << name;
    testsupport::Picture want, got;
    ASSERT_TRUE(testsupport::read_pnm(ref, &want)) << name;
    int h = IMG_decompress_bitmap(path.c_str());
    ASSERT_GE(h, 0) << name;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &got));
    IMG_delete_bitmap(h);
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    int wrong = 0;
    for (int y = 0; y < got.height; ++y) {
      wrong += std::memcmp(&got.pixels[static_cast<size_t>(y) * got.width * 3],
                           &want.pixels[static_cast<size_t>(y) * want.width * 3], static_cast<size_t>(got.width) * 3) != 0;
    }
    EXPECT_EQ(wrong, 0) << name << ": rows that differ";
  }
}

// Tiled files and the same pictures in strips: the tiles put together give the stripped
// file's rows exactly, JPEG tiles included (they are the same stream data in other cuts), and
// the JPEG tiles are near Pillow's pixels too.
TEST(TiffCorpus, TiledFilesAreTheirStrippedTwins) {
  std::string dir = pillow_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  const char* const pairs[][2] = {
      {"tiff_tiled_raw.tif", "tiff_strip_raw.tif"},
      {"tiff_tiled_planar_lzw.tiff", "tiff_strip_planar_raw.tif"},
      {"tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", "tiff_strip_ycbcr_jpeg_2x2_sampling.tif"},
  };
  for (const auto& pair : pairs) {
    testsupport::Picture tiled, stripped;
    for (int k = 0; k < 2; ++k) {
      int h = IMG_decompress_bitmap((dir + "/" + pair[k]).c_str());
      ASSERT_GE(h, 0) << pair[k];
      ASSERT_TRUE(testsupport::picture_of_handle(h, k == 0 ? &tiled : &stripped));
      IMG_delete_bitmap(h);
    }
    EXPECT_EQ(tiled.width, stripped.width) << pair[0];
    EXPECT_EQ(tiled.height, stripped.height) << pair[0];
    EXPECT_TRUE(tiled.pixels == stripped.pixels) << pair[0];
  }
  if (!testsupport::have_program("/usr/bin/python3")) return;
  testsupport::TempDir tmp;
  const std::string path = dir + "/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", ref = tmp.file("ref.ppm");
  ASSERT_EQ(testsupport::run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + path + "').convert('RGB').save('" +
                             ref + "')\" 2>/dev/null"), 0);
  testsupport::Picture want, got;
  ASSERT_TRUE(testsupport::read_pnm(ref, &want));
  int h = IMG_decompress_bitmap(path.c_str());
  ASSERT_GE(h, 0);
  ASSERT_TRUE(testsupport::picture_of_handle(h, &got));
  IMG_delete_bitmap(h);
  ASSERT_EQ(got.pixels.size(), want.pixels.size());
  // A photograph: the decoders' chroma upsampling differs at its sharp edges, so only the mean
  // is held close.
  double total = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) total += std::abs(got.pixels[i] - want.pixels[i]);
  EXPECT_LE(total / static_cast<double>(got.pixels.size()), 2.0);
}

}  // namespace
