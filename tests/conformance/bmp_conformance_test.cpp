// BMP files written by ImageMagick and netpbm decode as those programs decode them, and what
// `imgkit convert` writes from them reads back pixel-identical in each program.
#include <gtest/gtest.h>

#include <string>

#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

struct Variant {
  const char* name;
  int colours;          // of the source picture (0: a gradient)
  const char* writer;   // {in} is a PPM
  int tolerance;        // decoders widen 5- and 6-bit channels differently
  const char* refused_by = "";  // an oracle that rejects this writer's files
};

constexpr int kFiveBit = 7;

constexpr Variant kVariants[] = {
    {"ImageMagick bmp3 24-bit", 0, "{im} {in} -type TrueColor bmp3:{out}", 0},
    {"ImageMagick bmp3 8-bit", 200, "{im} {in} -type Palette -compress None bmp3:{out}", 0},
    {"ImageMagick bmp3 4-bit", 16, "{im} {in} -type Palette -compress None bmp3:{out}", 0},
    {"ImageMagick bmp3 1-bit", 2, "{im} {in} -type Palette -compress None bmp3:{out}", 0},
    // bmptopnm rejects ImageMagick's RLE8 ("too many pixels in encoded mode"): a run that
    // ends the last row reaches into the row padding.
    {"ImageMagick bmp3 RLE8", 200, "{im} {in} -type Palette -compress RLE bmp3:{out}", 0, "bmptopnm"},
    {"ImageMagick bmp2 (OS/2) 8-bit", 200, "{im} {in} -type Palette -compress None bmp2:{out}", 0},
    {"ImageMagick bmp2 (OS/2) 24-bit", 0, "{im} {in} -type TrueColor bmp2:{out}", 0},
    {"ImageMagick bmp (124-byte header) 24-bit", 0, "{im} {in} -type TrueColor bmp:{out}", 0},
    {"ImageMagick bmp (124-byte header) 8-bit", 200, "{im} {in} -type Palette -compress None bmp:{out}", 0},
    {"ImageMagick bmp 5-6-5", 0, "{im} {in} -define bmp:subtype=RGB565 bmp:{out}", kFiveBit},
    {"ImageMagick bmp 5-5-5", 0, "{im} {in} -define bmp:subtype=RGB555 bmp:{out}", kFiveBit},
    {"ImageMagick bmp 32-bit", 0, "{im} {in} -type TrueColorAlpha bmp:{out}", 0},
    {"ppmtobmp 24-bit", 0, "ppmtobmp -bpp 24 {in} > {out}", 0},
    {"ppmtobmp 8-bit", 200, "ppmtobmp -bpp 8 {in} > {out}", 0},
    {"ppmtobmp 4-bit", 16, "ppmtobmp -bpp 4 {in} > {out}", 0},
    {"ppmtobmp 1-bit", 2, "ppmtobmp -bpp 1 {in} > {out}", 0},
    {"ppmtobmp -os2 24-bit", 0, "ppmtobmp -os2 -bpp 24 {in} > {out}", 0},
    {"ppmtobmp -os2 8-bit", 200, "ppmtobmp -os2 -bpp 8 {in} > {out}", 0},
    {"ppmtobmp -os2 4-bit", 16, "ppmtobmp -os2 -bpp 4 {in} > {out}", 0},
    {"ppmtobmp -os2 1-bit", 2, "ppmtobmp -os2 -bpp 1 {in} > {out}", 0},
};

struct Oracle {
  const char* name;
  const char* decoder;  // writes a PNM to {out}
};

constexpr Oracle kOracles[] = {
    {"ImageMagick", "{im} {in} -depth 8 ppm:{out}"},
    {"bmptopnm", "bmptopnm {in} | pnmdepth 255 > {out}"},
    // Pillow trusts the counts of odd-width 4-bit runs to the pixel: it checks that ours
    // never count the pad nibble.
    {"Pillow",
     "/usr/bin/python3 -c \"import sys; from PIL import Image; "
     "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}"},
};

bool have_pillow() {
  static const bool ok = testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  return ok;
}

bool oracle_available(const Oracle& o) {
  if (std::string(o.name) == "Pillow") return have_pillow();
  return conformance::have_tools(o.decoder);
}

constexpr int kWidth = 37;  // odd, so every depth has row padding
constexpr int kHeight = 23;

// A variant's source file in its own directory, with imgkit's decode of it.
struct Source {
  testsupport::TempDir dir;
  std::string file;
  Picture picture;  // what the writer was given
  Picture ours;
};

// False when the variant's writer is missing or imgkit cannot decode its file (a failure).
bool prepare(const Variant& v, Source* s) {
  if (!conformance::have_tools(v.writer)) return false;
  s->picture = conformance::make_picture(kWidth, kHeight, v.colours);
  std::string ppm = s->dir.file("source.ppm");
  conformance::write_ppm(ppm, s->picture);
  s->file = s->dir.file("source.bmp");
  conformance::run_tool(v.writer, ppm, s->file);
  int r = conformance::imgkit_decode(s->file, &s->ours);
  EXPECT_GE(r, 0) << "imgkit cannot decode the file";
  return r >= 0;
}

TEST(BmpConformance, FilesOtherProgramsWriteDecodeAsThoseProgramsDecodeThem) {
  int checked = 0;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    // Against the source, a 16-bit file has lost up to a step to quantisation on top of it.
    EXPECT_TRUE(conformance::same_within(s.picture, s.ours, 2 * v.tolerance, "the source picture"));
    for (const Oracle& o : kOracles) {
      if (!oracle_available(o) || std::string(o.name) == v.refused_by) continue;
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode(o.decoder, s.file, &theirs)) << o.name;
      EXPECT_TRUE(conformance::same_within(theirs, s.ours, v.tolerance, o.name));
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither ImageMagick nor netpbm is installed";
}

TEST(BmpConformance, ConvertWritesFilesEveryProgramReadsBackIdentically) {
  int checked = 0;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    IMG_BITMAPINFOHEADER header{};
    ASSERT_EQ(IMGLOW_get_fileinfo(s.file.c_str(), &header), 0);

    struct Output {
      const char* args;
      bool run_length;
    } outputs[] = {{"", false}, {" --code 12", true}};
    for (const Output& out : outputs) {
      if (out.run_length && header.biBitCount != 4 && header.biBitCount != 8) continue;
      std::string saved = s.dir.file(out.run_length ? "rle.bmp" : "plain.bmp");
      std::string command = std::string(IMGKIT_TOOL_PATH) + " convert '" + s.file + "' '" + saved + "'" + out.args;
      ASSERT_EQ(testsupport::run(command), 0) << command;
      Picture again;
      ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
      EXPECT_TRUE(conformance::same_within(s.ours, again, 0, "imgkit's own read-back"));
      for (const Oracle& o : kOracles) {
        if (!oracle_available(o)) continue;
        Picture theirs;
        ASSERT_TRUE(conformance::tool_decode(o.decoder, saved, &theirs)) << o.name << out.args;
        // ImageMagick reads a run-length file whose size fields disagree with its length, but
        // warns and exits 1: the sizes must be those of the file.
        if (std::string(o.name) == "ImageMagick") {
          EXPECT_EQ(conformance::run_tool(o.decoder, saved, s.dir.file("check.ppm")), 0) << out.args;
        }
        EXPECT_TRUE(conformance::same_within(s.ours, theirs, 0, std::string(o.name) + out.args));
      }
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither ImageMagick nor netpbm is installed";
}

}  // namespace

// Bitmaps from other projects' test images: each decodes as ImageMagick decodes it, or both
// refuse it.
TEST(BmpConformance, OtherProjectsTestFilesDecodeAsImageMagickDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project";
  if (conformance::imagemagick().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  struct File {
    const char* path;
    int result;  // 0 decodes, else imgkit's error
  } files[] = {
      {"pillow/hopper_emboss.bmp", 0},
      {"pillow/hopper_rle8_grayscale.bmp", 0},
      {"pillow/rgb32bf-abgr.bmp", 0},
      {"pillow/eps/1.bmp", 0},
      {"pillow/l2rgb_read.bmp", IMG_ERR_READ},  // 3158064 pixels wide in 57 bytes
      {"libjpeg-turbo/shira_bird8.bmp", 0},
      {"libjpeg-turbo/vgl_6434_0018a.bmp", 0},
      {"libjpeg-turbo/vgl_6548_0026a.bmp", 0},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    std::string path = corpus + "/" + f.path;
    long blocks = testsupport::live_blocks();
    Picture ours, theirs;
    int r = conformance::imgkit_decode(path, &ours);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    bool they_read = conformance::tool_decode(kOracles[0].decoder, path, &theirs);
    if (f.result < 0) {
      EXPECT_EQ(r, f.result);
      EXPECT_FALSE(they_read);
      continue;
    }
    ASSERT_GE(r, 0);
    ASSERT_TRUE(they_read);
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick"));
  }
}
