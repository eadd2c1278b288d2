// Sanity checks on photos against independent tools that do similar, not identical, work:
// the share of white in 1-bit results beside netpbm's and libtiff's dithers, and the octree's
// fidelity at 256 colours beside ImageMagick's quantiser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "colour_fixture.h"
#include "support/test_support.h"

using testsupport::Picture;

namespace {

const char* const kPhotos[] = {"libjpeg-turbo/testorig.jpg", "pillow/flower.jpg", "pillow/pil_sample_rgb.jpg"};
const char* const kMorePhotos[] = {"libjpeg-turbo/testorig.jpg", "pillow/flower.jpg", "pillow/pil_sample_rgb.jpg",
                                   "pillow/hopper_orientation_2.jpg", "pillow/sugarshack_bad_mpo_header.jpg",
                                   "pillow/exif-72dpi-int.jpg", "pillow/iptc.jpg"};

class Peers : public colourtest::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    corpus_ = testsupport::corpus_dir();
    for (const char* tool : {"convert-im6.q16", "pamditherbw", "tiffdither", "pnmtotiff", "tifftopnm"})
      if (!testsupport::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    if (corpus_.empty()) GTEST_SKIP() << "no corpus";
  }
  // The photo as a 24-bit BMP and as a PPM; false when it could not be made.
  bool prepare(const std::string& photo) {
    std::string src = corpus_ + "/" + photo;
    return testsupport::run("convert-im6.q16 '" + src + "' -type TrueColor BMP3:" + dir_.file("photo.bmp")) == 0 &&
           testsupport::run("convert-im6.q16 '" + src + "' " + dir_.file("photo.ppm")) == 0;
  }
  int decode() { return IMG_decompress_bitmap(dir_.file("photo.bmp").c_str()); }
  // A picture written by a peer as PNM.
  Picture peer(const std::string& command, const std::string& name) {
    Picture p;
    EXPECT_EQ(testsupport::run(command), 0) << command;
    EXPECT_TRUE(testsupport::read_pnm(dir_.file(name), &p)) << name;
    return testsupport::as_rgb(p);
  }

  // A photo reduced to 256 colours by `reduce` and by ImageMagick's -colors 256: each one's
  // PSNR against the photo.
  void reduce_beside_imagemagick(const char* photo, int (*reduce)(int, int32_t, const IMG_RGBQUAD*, int32_t),
                                 double* ours_db, double* im_db, Picture* original_out = nullptr);

  std::string corpus_;
  testsupport::TempDir dir_;
};

double mean_level(const Picture& p) {
  double sum = 0;
  for (uint8_t v : p.pixels) sum += v;
  return p.pixels.empty() ? 0 : sum / static_cast<double>(p.pixels.size());
}

double psnr(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double se = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    se += d * d;
  }
  double mse = se / static_cast<double>(a.pixels.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

void Peers::reduce_beside_imagemagick(const char* photo, int (*reduce)(int, int32_t, const IMG_RGBQUAD*, int32_t),
                                      double* ours_db, double* im_db, Picture* original_out) {
  ASSERT_TRUE(prepare(photo)) << photo;
  int h = decode();
  ASSERT_GE(h, 0) << photo;
  Picture original, ours;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &original));
  ASSERT_GT(reduce(h, 8, nullptr, 256), 200);
  ASSERT_TRUE(testsupport::picture_of_handle(h, &ours));
  IMG_delete_bitmap(h);
  Picture im = peer("convert-im6.q16 " + dir_.file("photo.ppm") + " -colors 256 " + dir_.file("im.ppm"), "im.ppm");
  *ours_db = psnr(original, ours);
  *im_db = psnr(original, im);
  if (original_out) *original_out = original;
}

TEST_F(Peers, StuckiMeanLevelBesideFloydSteinbergDithers) {
  for (const char* photo : kPhotos) {
    ASSERT_TRUE(prepare(photo)) << photo;
    int h = decode();
    ASSERT_GE(h, 0) << photo;
    ASSERT_EQ(IMG_diffusion_mono(h), 0);
    Picture ours;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &ours));
    IMG_delete_bitmap(h);
    const std::string ppm = dir_.file("photo.ppm"), pgm = dir_.file("photo.pgm");
    ASSERT_EQ(testsupport::run("ppmtopgm " + ppm + " > " + pgm), 0);
    // pamditherbw diffuses linear light: hand it levels that its BT.709 transform turns back
    // into ours, so that both diffuse the same numbers.
    Picture netpbm = peer("pnmgamma -lineartobt709 " + pgm + " | pamditherbw -fs | pamtopnm > " + dir_.file("fs.pbm"),
                          "fs.pbm");
    Picture libtiff = peer("pnmtotiff " + pgm + " > " + dir_.file("g.tif") + " && tiffdither " + dir_.file("g.tif") +
                               " " + dir_.file("d.tif") + " && tifftopnm " + dir_.file("d.tif") + " > " +
                               dir_.file("d.pbm") + " 2>/dev/null",
                           "d.pbm");
    double level = mean_level(ours);
    std::printf("%s: mean level %.1f, pamditherbw %.1f, tiffdither %.1f\n", photo, level, mean_level(netpbm),
                mean_level(libtiff));
    EXPECT_NEAR(level, mean_level(netpbm), 0.03 * 255) << photo;
    EXPECT_NEAR(level, mean_level(libtiff), 0.03 * 255) << photo;
  }
}

TEST_F(Peers, OctreeFidelityBesideImageMagick) {
  for (const char* photo : kPhotos) {
    double ours_db = 0, im_db = 0;
    ASSERT_NO_FATAL_FAILURE(reduce_beside_imagemagick(photo, IMG_octree_color, &ours_db, &im_db));
    // A colour takes the leaf its path reaches, which is often not the nearest palette colour:
    // on photos that costs about 3 dB against a quantiser that maps to the nearest colour
    // (measured: 30.2 against 32.8 dB). A broken palette or diffusion falls far lower.
    EXPECT_GE(ours_db, im_db - 3.5) << photo;
    std::printf("%s: octree %.2f dB, ImageMagick %.2f dB\n", photo, ours_db, im_db);
  }
}

// The tool's default reduction (the nearest mapping with its own palette) is at least as
// faithful as ImageMagick's -colors 256 on every photo and within half a dB of pngquant's
// (its PNG read back), which dithers with a similar restraint. Measured: 36.70-44.52 dB where
// ImageMagick gives 32.42-39.05 and pngquant 36.37-44.60 (ours 0.15 dB below it at worst; on
// the photo of 355 colours pngquant keeps 65.01 dB and we 69.34).
TEST_F(Peers, NearestOctreeAtLeastAsFaithfulAsImageMagick) {
  const bool have_pngquant = testsupport::have_program("pngquant");
  for (const char* photo : kMorePhotos) {
    double ours_db = 0, im_db = 0;
    Picture original;
    ASSERT_NO_FATAL_FAILURE(reduce_beside_imagemagick(photo, IMG_octree_color_nearest, &ours_db, &im_db, &original));
    EXPECT_GE(ours_db, im_db) << photo;
    if (have_pngquant) {
      Picture pq = peer("convert-im6.q16 " + dir_.file("photo.ppm") + " " + dir_.file("p.png") + " && pngquant --force --output " +
                            dir_.file("q.png") + " 256 " + dir_.file("p.png") + " && convert-im6.q16 " + dir_.file("q.png") +
                            " " + dir_.file("q.ppm"),
                        "q.ppm");
      double pq_db = psnr(original, pq);
      EXPECT_GE(ours_db, pq_db - 0.5) << photo;
      std::printf("%s: nearest octree %.2f dB, ImageMagick %.2f dB, pngquant %.2f dB\n", photo, ours_db, im_db, pq_db);
    } else {
      std::printf("%s: nearest octree %.2f dB, ImageMagick %.2f dB (pngquant is not installed)\n", photo, ours_db, im_db);
    }
  }
}

}  // namespace
