// Targa files written by netpbm, ImageMagick and Pillow decode as tgatoppm decodes them (and
// Pillow, which cannot identify 15-bit files), and what imgkit writes reads back identically in
// both.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// tgatoppm's picture. It gives 5-bit channels with maxval 31, which the library widens by
// shifting: value x 8.
bool tgatoppm(const std::string& file, Picture* out) {
  // The temporary directory holds the PPM only while this function runs. The samples are copied
  // into out before it goes, so nothing returned refers to the file.
  testsupport::TempDir dir;
  std::string ppm = dir.file("t.ppm");
  // A non-zero exit status is taken as a refusal of the file. The corpus test compares that answer
  // with imgkit's own, so false here is a result as well as an error. The tool's messages are
  // discarded.
  if (testsupport::run("tgatoppm '" + file + "' > '" + ppm + "' 2>/dev/null") != 0) return false;
  std::vector<uint8_t> d = testsupport::read_file(ppm);
  // "P6", width, height, maxval, one white space byte, the samples.
  size_t pos = 2;
  // Width, height and maxval are read as decimal numbers after the two magic bytes. "P6 37 23 255"
  // gives 37, 23 and 255. A field with no digits stays 0, and both inner loops stop at the end of
  // the data, so an empty or cut header falls through to the checks below.
  long fields[3] = {};
  for (long& f : fields) {
    while (pos < d.size() && std::isspace(d[pos])) ++pos;
    while (pos < d.size() && std::isdigit(d[pos])) f = f * 10 + (d[pos++] - '0');
  }
  // Exactly one byte is skipped here. The first sample may itself have the value of a space or
  // newline, so skipping a run of white space could eat pixels and shift all the rest.
  ++pos;
  // A maxval above 255 would mean two bytes per sample, which the copy below does not handle, so
  // it is refused together with a wrong magic or a missing maxval.
  if (d.size() < 2 || d[0] != 'P' || d[1] != '6' || fields[2] < 1 || fields[2] > 255) return false;
  out->width = static_cast<int>(fields[0]);
  out->height = static_cast<int>(fields[1]);
  out->channels = 3;
  size_t n = static_cast<size_t>(3 * fields[0] * fields[1]);
  // The header alone does not prove the samples are there. For 37 x 23 pixels n is 2553, and that
  // many bytes must follow pos before the iterators below are valid.
  if (d.size() < pos + n) return false;
  out->pixels.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + n));
  // Only pictures of 5-bit channels are scaled. Sample 31 becomes 248, not 255, which is the same
  // result as clearing the low three bits of an 8-bit channel.
  if (fields[2] == 31) {
    for (uint8_t& v : out->pixels) v = static_cast<uint8_t>(v * 8);
  }
  return true;
}


// The result is a shell command whose {in} and {out} are still to be filled in. The convert text
// is appended directly to the image variable, so it must start with a dot, and options follow the
// 'TGA' argument, so they must start with a comma. Neither may contain a double quote, because the
// script is inside one pair.
std::string pillow_save(const std::string& convert, const std::string& options) {
  return "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im" + convert +
         ".save(sys.argv[2], 'TGA'" + options + ")\" {in} {out}";
}

// One way of producing a Targa file, with what is expected of it. Rows that leave out the last
// field get pillow_reads true.
struct Variant {
  std::string name;
  int colours;         // of the source picture (0: a gradient)
  std::string writer;  // {in} is a PPM
  int bits;            // what imgkit decodes it to
  bool pillow_reads = true;
};

// The table is built on the first call and shared by both tests, so a row added here is checked
// for decoding and for writing.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> v = {
      {"ppmtotga RGB, run-length", 0, "ppmtotga -rgb {in} > {out}", 24},
      {"ppmtotga RGB", 0, "ppmtotga -rgb -norle {in} > {out}", 24},
      {"ppmtotga grey, run-length", 0, "ppmtotga -mono {in} > {out}", 8},
      {"ppmtotga grey", 0, "ppmtotga -mono -norle {in} > {out}", 8},
      {"ppmtotga mapped, run-length", 200, "ppmtotga -cmap {in} > {out}", 8},
      {"ppmtotga mapped", 200, "ppmtotga -cmap -norle {in} > {out}", 8},
      // Pillow takes the 5-5-5 entries of a 16-bit colour map for other colours.
      {"ppmtotga mapped, 16-bit map", 200, "ppmtotga -cmap16 -norle {in} > {out}", 8, false},
      {"ImageMagick 24-bit", 0, "{im} {in} -type TrueColor tga:{out}", 24},
      {"ImageMagick 24-bit, run-length", 0, "{im} {in} -type TrueColor -compress RLE tga:{out}", 24},
      {"ImageMagick mapped", 200, "{im} {in} -type Palette tga:{out}", 8},
      {"ImageMagick grey", 0, "{im} {in} -type Grayscale tga:{out}", 8},
      {"ImageMagick 32-bit", 0, "{im} {in} -type TrueColorAlpha tga:{out}", 24},
      {"Pillow RGB", 0, pillow_save(".convert('RGB')", ""), 24},
      {"Pillow RGB, run-length", 0, pillow_save(".convert('RGB')", ", compression='tga_rle'"), 24},
      {"Pillow RGBA, top-down", 0, pillow_save(".convert('RGBA')", ", orientation=1"), 24},
      {"Pillow L", 0, pillow_save(".convert('L')", ""), 8},
      {"Pillow P, run-length", 200,
       pillow_save(".convert('P', palette=Image.ADAPTIVE, colors=200)", ", compression='tga_rle'"), 8},
  };
  return v;
}

// A row of 37 pixels takes 111 bytes at 24 bits and 37 at 8 bits. Neither is a multiple of 4, so
// padded and unpadded rows differ in length.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// The file lies inside dir, so it can be read only while this object lives. The second test also
// puts its own output in the same directory.
struct Source {
  testsupport::TempDir dir;
  std::string file;
  Picture ours;
  int bits = 0;
};

// False has two meanings for the callers, which skip the variant in both cases: the writing tool
// gave no file, which is not a failure, or imgkit could not decode it, which EXPECT_GE has already
// recorded. An ASSERT cannot be used here because it needs a function returning void.
bool prepare(const Variant& v, Source* s) {
    s->file = conformance::tool_written(v.writer, conformance::make_picture(kWidth, kHeight, v.colours), s->dir, "source.tga");
  if (s->file.empty()) return false;
  int r = conformance::imgkit_decode(s->file, &s->ours, &s->bits);
  EXPECT_GE(r, 0) << "imgkit cannot decode the file";
  return r >= 0;
}

TEST(TargaConformance, FilesOtherProgramsWriteDecodeAsTgatoppmAndPillowDecodeThem) {
  if (!testsupport::have_program("tgatoppm")) GTEST_SKIP() << "netpbm is not installed";
  // Variants whose tool gives no file are passed over silently. The count keeps the test from
  // succeeding when that happened to all of them.
  int checked = 0;
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    EXPECT_EQ(s.bits, v.bits);
    Picture theirs;
    ASSERT_TRUE(tgatoppm(s.file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, s.ours, 0, "tgatoppm"));
    // The same Picture is filled again, so the comparison with tgatoppm has to be finished before
    // this point.
    if (conformance::have_pillow() && v.pillow_reads) {
      ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, s.file, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, s.ours, 0, "Pillow"));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(TargaConformance, OurFilesReadBackIdenticallyInTgatoppmAndPillow) {
  if (!testsupport::have_program("tgatoppm")) GTEST_SKIP() << "netpbm is not installed";
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    // Both outputs are saved under the same name, the second over the first, so each must be read
    // back by all readers before the next is written.
    struct Output {
      int code;
      bool pillow;  // Pillow cannot identify 15-bit files
    } outputs[] = {{IMG_TYPE_TGA, true}, {IMG_TYPE_TGA16, false}};
    for (const Output& out : outputs) {
      // The 15-bit form is tried only for pictures decoded to 24 bits; the 8-bit variants are
      // written as plain Targa alone.
      if (out.code == IMG_TYPE_TGA16 && s.bits != 24) continue;
      std::string saved = s.dir.file("ours.tga");
      ASSERT_GE(conformance::imgkit_transcode(s.file, saved, out.code), 0);
      Picture expected = s.ours;
      if (out.code == IMG_TYPE_TGA16) {
        // Five bits of each channel survive the 15-bit form. A value of 203 is expected back as
        // 200, and tgatoppm's 5-bit sample 25 also becomes 200 when multiplied by 8.
        for (uint8_t& c : expected.pixels) c &= 0xF8;
      }
      Picture again, theirs;
      ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
      EXPECT_TRUE(conformance::same_within(expected, again, 0, "imgkit's own read-back"));
      ASSERT_TRUE(tgatoppm(saved, &theirs));
      EXPECT_TRUE(conformance::same_within(expected, theirs, 0, "tgatoppm"));
      if (conformance::have_pillow() && out.pillow) {
        ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, saved, &theirs));
        EXPECT_TRUE(conformance::same_within(expected, theirs, 0, "Pillow"));
      }
    }
  }
}

// Pillow's Targa matrix (every depth and orientation it writes) and its odd files decode as
// tgatoppm decodes them, or both refuse them.
TEST(TargaConformance, OtherProjectsTestFilesDecodeAsTgatoppmDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!testsupport::have_program("tgatoppm")) GTEST_SKIP() << "netpbm is not installed";
  std::vector<std::string> files;
  for (const std::string& dir : {corpus + "/pillow/tga/common", corpus + "/pillow"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".tga") files.push_back(entry.path().string());
    }
  }
  ASSERT_GT(files.size(), 10u);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Picture ours, theirs;
    long blocks = testsupport::live_blocks();
    int r = conformance::imgkit_decode(path, &ours);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    bool they_read = tgatoppm(path, &theirs);
    if (path.find("_la_") != std::string::npos) {
      // Grey with alpha: tgatoppm takes the 16-bit pixels for 5-5-5 colour; Pillow reads grey.
      ASSERT_GE(r, 0);
      ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, path, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
      continue;
    }
    if (path.find("p_8.tga") != std::string::npos) {
      // A colour map of 8-bit entries: no map entry size any Targa reader agrees on.
      EXPECT_EQ(r, IMG_ERR_HEADER);
      EXPECT_FALSE(they_read);
      continue;
    }
    std::vector<uint8_t> head = testsupport::read_file(path);
    if (head.size() > 17 && (head[17] & 0x10)) {
      // Right to left: tgatoppm ignores the descriptor's bit; Pillow honours it.
      ASSERT_GE(r, 0);
      ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, path, &theirs));
      EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
      continue;
    }
    ASSERT_GE(r, 0);
    ASSERT_TRUE(they_read);
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "tgatoppm"));
  }
}

}  // namespace
