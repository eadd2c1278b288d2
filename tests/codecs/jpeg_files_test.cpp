// The decoder against files other programs write, compared with libjpeg's decoder without
// fancy upsampling (djpeg -nosmooth): the transforms differ, so the pictures agree within
// a tolerance, not bit for bit (grey max 8 / mean 1, colour max 16 / mean 2).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/test_support.h"

using testsupport::Picture;

namespace {

struct Difference {
  int max = 0;
  double mean = 0;
};

// Both pictures compared channel by channel; a grey reference is compared with every channel.
bool compare(const Picture& ours, const Picture& ref, Difference* d) {
  if (ours.width != ref.width || ours.height != ref.height) return false;
  long long sum = 0;
  long long n = 0;
  for (int i = 0; i < ours.width * ours.height; ++i) {
    for (int c = 0; c < ours.channels; ++c) {
      int a = ours.pixels[static_cast<size_t>(i) * ours.channels + c];
      int b = ref.pixels[static_cast<size_t>(i) * ref.channels + (ref.channels == 1 ? 0 : c)];
      int diff = std::abs(a - b);
      if (diff > d->max) d->max = diff;
      sum += diff;
      ++n;
    }
  }
  d->mean = n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
  return true;
}

int decode_file(const std::string& path, Picture* out) {
  int h = IMG_decompress_bitmap(path.c_str());
  if (h < 0) return h;
  bool ok = testsupport::picture_of_handle(h, out);
  IMG_delete_bitmap(h);
  return ok ? 0 : -1000;
}

// Decodes with imgkit and with djpeg -nosmooth and checks the tolerance for the file's kind.
void expect_close_to_djpeg(const std::string& jpeg, const testsupport::TempDir& dir, int colour_max = 16) {
  SCOPED_TRACE(jpeg);
  std::string ref_path = dir.file("reference.pnm");
  // Status 2 is djpeg's "warnings" (corrupt data it read past); its picture is still written.
  int status = testsupport::run("djpeg -nosmooth -pnm -outfile '" + ref_path + "' '" + jpeg + "' 2>/dev/null");
  ASSERT_TRUE(status == 0 || status == 2) << status;
  Picture ref, ours;
  ASSERT_TRUE(testsupport::read_pnm(ref_path, &ref));
  ASSERT_EQ(decode_file(jpeg, &ours), 0);
  Difference d;
  ASSERT_TRUE(compare(ours, ref, &d));
  bool grey = ref.channels == 1;
  std::printf("  %-48s %s max %2d mean %.3f\n", jpeg.substr(jpeg.find_last_of('/') + 1).c_str(),
              grey ? "grey  " : "colour", d.max, d.mean);
  EXPECT_LE(d.max, grey ? 8 : colour_max);
  EXPECT_LE(d.mean, grey ? 1.0 : 2.0);
}

// A photograph-like test card: smooth gradients, hard edges, fine texture and noise.
void write_test_card(const std::string& path, int w, int h, bool grey) {
  std::vector<uint8_t> px;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      int noise = static_cast<int>((seed >> 16) % 17) - 8;
      int r = x * 255 / w, g = y * 255 / h, b = 255 - (x + y) * 255 / (w + h);
      if ((x / 23 + y / 17) % 5 == 0) r = 255 - r, b = 40;  // hard-edged patches
      if (x > w / 2 && y > h / 2 && ((x ^ y) & 4)) g = 230, r = 20;  // fine texture
      auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
      if (grey) {
        px.push_back(static_cast<uint8_t>(clamp((r * 3 + g * 5 + b * 2) / 10 + noise)));
      } else {
        px.push_back(static_cast<uint8_t>(clamp(r + noise)));
        px.push_back(static_cast<uint8_t>(clamp(g - noise)));
        px.push_back(static_cast<uint8_t>(clamp(b + noise / 2)));
      }
    }
  }
  std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), px.begin(), px.end());
  testsupport::write_file(path, bytes);
}

TEST(JpegFiles, CjpegVariantsAgreeWithDjpeg) {
  if (!testsupport::have_program("cjpeg") || !testsupport::have_program("djpeg")) GTEST_SKIP() << "no cjpeg/djpeg";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 227, 149, false);
  write_test_card(dir.file("card.pgm"), 131, 77, true);
  write_test_card(dir.file("wide.ppm"), 8300, 24, false);
  const struct {
    const char* options;
    const char* source;
  } cases[] = {
      {"-baseline -quality 75", "card.ppm"}, {"-grayscale", "card.ppm"},   {"-baseline", "card.pgm"},
      {"-sample 1x1", "card.ppm"},           {"-sample 2x1", "card.ppm"},  {"-sample 2x2", "card.ppm"},
      {"-sample 4x1", "card.ppm"},           {"-restart 3", "card.ppm"},   {"-restart 1 -sample 1x1", "card.ppm"},
      {"-restart 2B", "card.pgm"},           {"-optimize", "card.ppm"},    {"-quality 95", "card.ppm"},
      {"-quality 100 -sample 1x1", "card.ppm"}, {"-quality 20", "card.ppm"}, {"-quality 50 -dct float", "card.pgm"},
      // Wider than a 64 KB plane allows at 4:2:0 and at 4:4:4.
      {"-sample 2x2 -quality 90", "wide.ppm"}, {"-sample 1x1", "wide.ppm"},
  };
  for (const auto& c : cases) {
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(testsupport::run(std::string("cjpeg ") + c.options + " -outfile '" + out + "' '" + dir.file(c.source) + "'"), 0)
        << c.options;
    std::printf("cjpeg %s (%s)\n", c.options, c.source);
    expect_close_to_djpeg(out, dir);
  }
}

TEST(JpegFiles, ImageMagickFilesAgreeWithDjpeg) {
  const std::string im = "convert-im6.q16";
  if (!testsupport::have_program(im) || !testsupport::have_program("djpeg")) GTEST_SKIP() << "no ImageMagick/djpeg";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 200, 120, false);
  const char* options[] = {"-quality 85", "-quality 92 -sampling-factor 1x1", "-quality 70 -sampling-factor 2x1",
                           "-colorspace Gray -quality 80"};
  for (const char* o : options) {
    std::string out = dir.file("im.jpg");
    ASSERT_EQ(testsupport::run(im + " '" + dir.file("card.ppm") + "' " + o + " '" + out + "'"), 0) << o;
    std::printf("ImageMagick %s\n", o);
    expect_close_to_djpeg(out, dir);
  }
}

TEST(JpegFiles, CorpusBaselineFilesAgreeWithDjpeg) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty() || !testsupport::have_program("djpeg")) GTEST_SKIP() << "no corpus or djpeg";
  testsupport::TempDir dir;
  expect_close_to_djpeg(corpus + "/libjpeg-turbo/testorig.jpg", dir);
  expect_close_to_djpeg(corpus + "/libjpeg-turbo/testimgint.jpg", dir);
  const char* pillow[] = {
      "app13.jpg", "broken_exif_dpi.jpg", "exif-72dpi-int.jpg", "exif-ifd-offset.jpg", "exif_gps_typeerror.jpg",
      "flower.jpg", "hopper_orientation_2.jpg", "hopper_orientation_4.jpg",
      "hopper_orientation_6.jpg", "hopper_orientation_8.jpg", "imageops_pad_h_0.jpg", "imageops_pad_h_2.jpg",
      "imageops_pad_v_1.jpg", "invalid-exif-without-x-resolution.jpg", "iptc.jpg", "no-dpi-in-exif.jpg", "orientation_rectangle.jpg", "pil_sample_rgb.jpg", "sugarshack_bad_mpo_header.jpg",
      "truncated_exif_dpi.jpg", "xmp_no_prefix.jpg", "xmp_test.jpg",
  };
  for (const char* name : pillow) expect_close_to_djpeg(corpus + "/pillow/" + name, dir);
  // A 4:4:4 file of fine detail at high quality: one sample of 202500 is 17 away (the
  // truncated colour products and the fast transform add up at a saturated blue edge).
  expect_close_to_djpeg(corpus + "/pillow/jpeg_ff00_header.jpg", dir, 17);
  // An APP13 segment whose length falls short of the next marker (16 stray bytes follow it).
  expect_close_to_djpeg(corpus + "/pillow/photoshop-200dpi-broken.jpg", dir);
  // Progressive, 4:4:4, fine detail: as the file above.
  expect_close_to_djpeg(corpus + "/pillow/icc_profile_big.jpg", dir, 17);
}

TEST(JpegFiles, CorpusCorruptFilesFailCleanly) {
  // Entropy data that run a coefficient past position 63 (djpeg skips 1214 bytes to resync).
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const char* name : {"pillow/hopper_bad_exif.jpg"}) {
    long blocks = testsupport::live_blocks();
    EXPECT_EQ(IMG_decompress_bitmap((corpus + "/" + name).c_str()), IMG_ERR_HEADER) << name;
    EXPECT_EQ(testsupport::live_blocks(), blocks) << name;
  }
}

TEST(JpegFiles, CorpusReferencePictureOfTestorig) {
  // testorig.ppm is a libjpeg decode with its smoothing upsampler, which differs from
  // replication by up to about 40 at colour edges; the mean still agrees closely.
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  Picture ref, ours;
  ASSERT_TRUE(testsupport::read_pnm(corpus + "/libjpeg-turbo/testorig.ppm", &ref));
  ASSERT_EQ(decode_file(corpus + "/libjpeg-turbo/testorig.jpg", &ours), 0);
  Difference d;
  ASSERT_TRUE(compare(ours, ref, &d));
  std::printf("  testorig.jpg vs testorig.ppm: max %d mean %.3f\n", d.max, d.mean);
  EXPECT_LE(d.mean, 2.5);
}

TEST(JpegFiles, CorpusVariantsAreRefused) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const char* refused[] = {"libjpeg-turbo/monkey12.jpg", "libjpeg-turbo/testimgari.jpg"};
  for (const char* name : refused) {
    long blocks = testsupport::live_blocks();
    EXPECT_EQ(IMG_decompress_bitmap((corpus + "/" + name).c_str()), IMG_ERR_FORMAT) << name;
    EXPECT_EQ(testsupport::live_blocks(), blocks) << name;
  }
}

}  // namespace
