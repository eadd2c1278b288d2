// The decoder against files other programs write, compared with libjpeg's decoder without
// fancy upsampling (djpeg -nosmooth): the transforms differ, so the pictures agree within
// a tolerance, not bit for bit (grey max 8 / mean 1, colour max 16 / mean 2).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/line_recorder.h"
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
void expect_close_to_djpeg(const std::string& jpeg, const testsupport::TempDir& dir, int colour_max = 16,
                           double colour_mean = 2.0) {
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
  EXPECT_LE(d.mean, grey ? 1.0 : colour_mean);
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


// Progressive, multi-scan and any-sampling files, and the damaged files libjpeg decodes with
// a warning, against djpeg -nosmooth of the same file.
TEST(JpegFiles, ProgressiveMultiScanAndSamplingVariantsAgreeWithDjpeg) {
  for (const char* p : {"cjpeg", "djpeg", "jpegtran"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 227, 149, false);
  write_test_card(dir.file("card.pgm"), 131, 77, true);
  const struct {
    const char* name;
    const char* script;
  } scripts[] = {
      {"spectral.txt", "0,1,2: 0-0, 0, 0 ;\n0: 1-5, 0, 0 ;\n2: 1-63, 0, 0 ;\n1: 1-63, 0, 0 ;\n0: 6-63, 0, 0 ;\n"},
      {"approximation.txt",
       "0,1,2: 0-0, 0, 1 ;\n0: 1-63, 0, 2 ;\n1: 1-63, 0, 1 ;\n2: 1-63, 0, 1 ;\n0: 1-63, 2, 1 ;\n0: 1-63, 1, 0 ;\n"
       "0,1,2: 0-0, 1, 0 ;\n1: 1-63, 1, 0 ;\n2: 1-63, 1, 0 ;\n"},
      {"components.txt", "0: 0-0, 0, 0 ;\n1: 0-0, 0, 0 ;\n2: 0-0, 0, 0 ;\n0: 1-63, 0, 0 ;\n2: 1-63, 0, 0 ;\n1: 1-63, 0, 0 ;\n"},
      {"sequential.txt", "0: 0-63, 0, 0 ;\n2: 0-63, 0, 0 ;\n1: 0-63, 0, 0 ;\n"},
  };
  for (const auto& s : scripts) {
    testsupport::write_file(dir.file(s.name), std::vector<uint8_t>(s.script, s.script + std::strlen(s.script)));
  }
  const std::string card = "'" + dir.file("card.ppm") + "'", grey = "'" + dir.file("card.pgm") + "'";
  const std::string base = "'" + dir.file("base.jpg") + "'";
  ASSERT_EQ(testsupport::run("cjpeg -restart 1 -outfile " + base + " " + card), 0);
  const std::string commands[] = {
      "cjpeg -progressive " + card,
      "cjpeg -progressive -grayscale " + card,
      "cjpeg -progressive " + grey,
      "cjpeg -progressive -sample 1x1 -quality 95 " + card,
      "cjpeg -progressive -restart 2 " + card,
      "cjpeg -progressive -sample 2x2 -restart 1B " + card,
      "jpegtran -progressive " + base,
      "jpegtran -optimize " + base,
      "jpegtran -progressive -restart 3 " + base,
      "cjpeg -sample 1x3 " + card,
      "cjpeg -sample 3x1 " + card,
      "cjpeg -sample 2x1,1x2,1x1 " + card,
      "cjpeg -sample 4x2 " + card,
      "cjpeg -sample 1x1,2x2,1x1 " + card,
      "cjpeg -progressive -sample 4x2 " + card,
      "cjpeg -scans '" + dir.file("spectral.txt") + "' " + card,
      "cjpeg -scans '" + dir.file("approximation.txt") + "' " + card,
      "cjpeg -scans '" + dir.file("components.txt") + "' -sample 2x1 " + card,
      "cjpeg -scans '" + dir.file("sequential.txt") + "' " + card,
  };
  for (const std::string& c : commands) {
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(testsupport::run(c + " > '" + out + "'"), 0) << c;
    std::printf("%s\n", c.substr(0, c.find(' ', c.find(' ') + 1)).c_str());
    expect_close_to_djpeg(out, dir);
  }
}

// jpegtran re-codes a file's quantised coefficients as they are, so every progression of a
// file gives exactly the picture of the sequential file: a slip in the bookkeeping of a
// refinement scan shows as a least significant bit, well inside the tolerance against djpeg.
TEST(JpegFiles, ProgressiveRecodingsDecodeExactlyAsTheSequentialFile) {
  for (const char* p : {"cjpeg", "jpegtran"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 227, 149, false);
  // Bands sent at different bit positions, each refined bit by bit down to 0, refinements of
  // bands first sent apart merged, one chroma component in a single scan.
  const char* script =
      "0,1,2: 0-0, 0, 2 ;\n0: 1-2, 0, 3 ;\n0: 3-9, 0, 2 ;\n0: 10-63, 0, 1 ;\n1: 1-63, 0, 2 ;\n2: 1-63, 0, 0 ;\n"
      "0,1,2: 0-0, 2, 1 ;\n0: 1-2, 3, 2 ;\n0: 1-2, 2, 1 ;\n0: 3-9, 2, 1 ;\n1: 1-63, 2, 1 ;\n0: 1-9, 1, 0 ;\n"
      "0: 10-63, 1, 0 ;\n1: 1-63, 1, 0 ;\n0,1,2: 0-0, 1, 0 ;\n";
  testsupport::write_file(dir.file("bits.txt"), std::vector<uint8_t>(script, script + std::strlen(script)));
  const std::string card = "'" + dir.file("card.ppm") + "'", bits = "'" + dir.file("bits.txt") + "'";
  const struct {
    const char* cjpeg;
    bool colour;
  } bases[] = {{"-sample 2x2 -quality 90", true}, {"-sample 1x1 -quality 98", true}, {"-grayscale", false}};
  const std::string recodings[] = {"-progressive", "-progressive -restart 1", "-scans " + bits,
                                   "-scans " + bits + " -restart 2"};
  for (const auto& b : bases) {
    const std::string base = dir.file("base.jpg");
    ASSERT_EQ(testsupport::run(std::string("cjpeg ") + b.cjpeg + " " + card + " > '" + base + "'"), 0);
    Picture sequential;
    ASSERT_EQ(decode_file(base, &sequential), 0);
    for (const std::string& r : recodings) {
      if (!b.colour && r.find("-scans") != std::string::npos) continue;  // the script names three components
      SCOPED_TRACE(std::string(b.cjpeg) + ", jpegtran " + r);
      const std::string recoded = dir.file("recoded.jpg");
      ASSERT_EQ(testsupport::run("jpegtran " + r + " '" + base + "' > '" + recoded + "'"), 0);
      Picture progressive;
      ASSERT_EQ(decode_file(recoded, &progressive), 0);
      ASSERT_EQ(progressive.width, sequential.width);
      ASSERT_EQ(progressive.height, sequential.height);
      EXPECT_TRUE(progressive.pixels == sequential.pixels);
    }
  }
}

TEST(JpegFiles, OtherWritersProgressiveFilesAgreeWithDjpeg) {
  const std::string im = "convert-im6.q16";
  for (const char* p : {"djpeg", "convert-im6.q16", "/usr/bin/python3"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 200, 120, false);
  const std::string card = "'" + dir.file("card.ppm") + "'", out = dir.file("out.jpg");
  const std::string commands[] = {
      im + " " + card + " -interlace JPEG -quality 85 '" + out + "'",
      im + " " + card + " -interlace JPEG -colorspace Gray '" + out + "'",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.file("card.ppm") +
          "').save('" + out + "', progressive=True, quality=80)\"",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.file("card.ppm") +
          "').save('" + out + "', progressive=True, subsampling=0, optimize=True)\"",
  };
  for (const std::string& c : commands) {
    ASSERT_EQ(testsupport::run(c), 0) << c;
    expect_close_to_djpeg(out, dir);
  }
}

// Damaged files libjpeg decodes with a warning: cut, a restart marker missing. The picture is
// djpeg's within the usual bounds (both finish the MCU where data end with zero bits and
// leave the rest mid-grey; both resynchronise at the next restart marker).
TEST(JpegFiles, DamagedFilesDecodeAsDjpegDoes) {
  if (!testsupport::have_program("cjpeg") || !testsupport::have_program("djpeg")) GTEST_SKIP() << "no cjpeg/djpeg";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 227, 149, false);
  const std::string card = "'" + dir.file("card.ppm") + "'";
  for (const char* options : {"-baseline", "-progressive", "-restart 1"}) {
    ASSERT_EQ(testsupport::run(std::string("cjpeg ") + options + " -outfile '" + dir.file("whole.jpg") + "' " + card), 0);
    std::vector<uint8_t> whole = testsupport::read_file(dir.file("whole.jpg"));
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 5));
    testsupport::write_file(dir.file("cut.jpg"), cut);
    std::printf("cjpeg %s, cut at 3/5\n", options);
    // libjpeg smooths blocks whose coefficients a cut progressive file never sent (its block
    // smoothing, which djpeg cannot turn off); we keep the coefficients as sent.
    expect_close_to_djpeg(dir.file("cut.jpg"), dir, 16, std::strcmp(options, "-progressive") == 0 ? 2.5 : 2.0);
  }
  // The restart-every-MCU file with its fifth and sixth markers taken out.
  std::vector<uint8_t> bytes = testsupport::read_file(dir.file("whole.jpg"));
  int seen = 0;
  for (size_t i = 0; i + 1 < bytes.size();) {
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7 && (++seen == 5 || seen == 7)) {
      bytes.erase(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 2);
      continue;
    }
    ++i;
  }
  testsupport::write_file(dir.file("missing.jpg"), bytes);
  std::printf("cjpeg -restart 1, two markers missing\n");
  expect_close_to_djpeg(dir.file("missing.jpg"), dir);
}

TEST(JpegFiles, ColourSpacesAndSamplingOfOneComponent) {
  if (!testsupport::have_program("cjpeg") || !testsupport::have_program("djpeg")) GTEST_SKIP() << "no cjpeg/djpeg";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 150, 90, false);
  const std::string card = "'" + dir.file("card.ppm") + "'";
  // One component with factors other than 1 x 1 (its scan is not interleaved); RGB samples
  // marked by Adobe transform 0.
  for (const char* options : {"-grayscale -sample 2x2", "-grayscale -sample 1x4", "-rgb", "-rgb -progressive"}) {
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(testsupport::run(std::string("cjpeg ") + options + " -outfile '" + out + "' " + card), 0) << options;
    std::printf("cjpeg %s\n", options);
    expect_close_to_djpeg(out, dir);
  }
}

TEST(JpegFiles, AdobeCmykIsInverted) {
  // ImageMagick's and Pillow's CMYK files (Adobe segment, 255 - ink), against Pillow's RGB
  // of them (R = (255 - C)(255 - K) / 255, the same formula).
  const std::string im = "convert-im6.q16";
  if (!testsupport::have_program(im) || !testsupport::have_program("/usr/bin/python3")) GTEST_SKIP() << "no ImageMagick/Pillow";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 120, 80, false);
  const std::string jpg = dir.file("cmyk.jpg"), ref = dir.file("ref.ppm");
  const std::string writers[] = {
      im + " '" + dir.file("card.ppm") + "' -colorspace CMYK -quality 95 '" + jpg + "'",
      "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.file("card.ppm") +
          "').convert('CMYK').save('" + jpg + "', quality=95)\"",
  };
  for (const std::string& w : writers) {
    ASSERT_EQ(testsupport::run(w), 0) << w;
    ASSERT_EQ(testsupport::run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + jpg +
                               "').convert('RGB').save('" + ref + "')\""), 0);
    Picture ours, want;
    ASSERT_EQ(decode_file(jpg, &ours), 0) << w;
    ASSERT_TRUE(testsupport::read_pnm(ref, &want));
    Difference d;
    ASSERT_TRUE(compare(ours, want, &d));
    std::printf("  CMYK max %d mean %.3f\n", d.max, d.mean);
    EXPECT_LE(d.max, 16) << w;
    EXPECT_LE(d.mean, 2.0) << w;
  }
}

int read_dpi(const std::string& path, int* x, int* y) {
  testsupport::LineRecord r = testsupport::record_decode(testsupport::read_file(path));
  *x = r.header_seen ? r.header.bmi.biXPelsPerMeter : -1;
  *y = r.header_seen ? r.header.bmi.biYPelsPerMeter : -1;
  return r.result;
}

TEST(JpegFiles, JfifDensityUnits) {
  const std::string im = "convert-im6.q16";
  if (!testsupport::have_program("cjpeg") || !testsupport::have_program(im)) GTEST_SKIP() << "no cjpeg/ImageMagick";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 16, 16, false);
  const std::string card = "'" + dir.file("card.ppm") + "'", out = "'" + dir.file("out.jpg") + "'";
  const struct {
    std::string make;
    int dpi;
  } cases[] = {
      {"cjpeg -outfile " + out + " " + card, 0},  // unit 0, 1:1
      {im + " " + card + " -units PixelsPerInch -density 300 " + out, 300},
      {im + " " + card + " -units PixelsPerCentimeter -density 118 " + out, 300},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(testsupport::run(c.make), 0) << c.make;
    int x = -1, y = -1;
    ASSERT_GE(read_dpi(dir.file("out.jpg"), &x, &y), 0);
    EXPECT_EQ(x, c.dpi) << c.make;
    EXPECT_EQ(y, c.dpi) << c.make;
  }
}


TEST(JpegFiles, WhatFollowsTheFirstPictureIsNotRead) {
  // Multi-picture files carry further streams after the first EOI; a stream of endless tiny
  // scans is refused instead of decoded for hours.
  if (!testsupport::have_program("cjpeg")) GTEST_SKIP() << "no cjpeg";
  testsupport::TempDir dir;
  write_test_card(dir.file("card.pgm"), 64, 48, true);
  for (const char* options : {"-progressive", "-baseline"}) {
    ASSERT_EQ(testsupport::run(std::string("cjpeg ") + options + " -outfile '" + dir.file("a.jpg") + "' '" +
                               dir.file("card.pgm") + "'"), 0);
    std::vector<uint8_t> one = testsupport::read_file(dir.file("a.jpg"));
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    two[one.size() + 200] ^= 0x55;  // the second picture is damaged: it must not matter
    testsupport::write_file(dir.file("two.jpg"), two);
    Picture a, b;
    ASSERT_EQ(decode_file(dir.file("a.jpg"), &a), 0);
    ASSERT_EQ(decode_file(dir.file("two.jpg"), &b), 0) << options;
    EXPECT_EQ(a.pixels, b.pixels) << options;
  }
  ASSERT_EQ(testsupport::run("cjpeg -progressive -outfile '" + dir.file("p.jpg") + "' '" + dir.file("card.pgm") + "'"), 0);
  std::vector<uint8_t> many = testsupport::read_file(dir.file("p.jpg"));
  many.resize(many.size() - 2);  // before EOI: DC refinement scans of one byte each
  const uint8_t refine[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00};
  for (int i = 0; i < 3000; ++i) many.insert(many.end(), refine, refine + sizeof refine);
  many.push_back(0xFF);
  many.push_back(0xD9);
  testsupport::write_file(dir.file("many.jpg"), many);
  long blocks = testsupport::live_blocks();
  EXPECT_EQ(IMG_decompress_bitmap(dir.file("many.jpg").c_str()), IMG_ERR_HEADER);
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}


TEST(JpegFiles, TiffJpegStripsDecodeFromMemoryAsFromTheFile) {
  // Compression 7 hands each strip and the JPEGTables to the decoder as byte ranges of the
  // source: a file in memory decodes as the same file on disk.
  for (const char* p : {"tiffcp", "pnmtotiff", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  testsupport::TempDir dir;
  write_test_card(dir.file("card.ppm"), 90, 70, false);
  std::string cd = "cd '" + dir.path() + "' && ";
  ASSERT_EQ(testsupport::run(cd + "pnmtotiff -truecolor card.ppm > s.tif 2>/dev/null && tiffcp -c jpeg -r 16 s.tif t.tif"), 0);
  Picture from_file;
  ASSERT_EQ(decode_file(dir.file("t.tif"), &from_file), 0);
  std::vector<uint8_t> bytes = testsupport::read_file(dir.file("t.tif"));
  void* block = testsupport::global_copy(bytes);
  long blocks = testsupport::live_blocks();
  int h = IMG_decompress_bitmap_mem(block, 0);
  ASSERT_GE(h, 0);
  Picture from_memory;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &from_memory));
  IMG_delete_bitmap(h);
  EXPECT_EQ(testsupport::live_blocks(), blocks);
  testsupport::free_global(block);
  EXPECT_EQ(from_memory.pixels, from_file.pixels);
}

}  // namespace
