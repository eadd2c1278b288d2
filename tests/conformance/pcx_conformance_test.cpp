// PCX and DCX files written by netpbm, ImageMagick and Pillow decode as pcxtoppm and Pillow
// decode them, and what imgkit writes reads back identically in both (DCX pages in Pillow and
// ImageMagick). ImageMagick is no judge of PCX at 4 bits or less: it inverts 1-bit files and
// misreads four-plane ones.
#include <gtest/gtest.h>

#include <string>

#include "support/conformance.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;


// Checks PCX and DCX in both directions against outside programs. For each variant, `prepare` has
// a writer make a file from a generated picture and decodes it with imgkit; the first test
// compares that decode with each oracle's, the second saves it again as PCX and compares what
// imgkit and the oracles read back. The DCX test does the same page by page with ImageMagick, and
// the last test uses ready-made files from the corpus. Missing tools skip a variant or an oracle,
// and the two variant tests are skipped only when no variant could be checked.
struct Oracle {
  const char* name;
  const char* decoder;  // writes a PNM to {out}
};
const Oracle kOracles[] = {
    {"pcxtoppm", "pcxtoppm {in} > {out}"},
    {"Pillow", conformance::kPillowRgb},
};


// A null `writer` means that `pillow_writer` builds the command from `name`, so those names must
// keep the form "Pillow " plus a mode.
struct Variant {
  const char* name;
  int colours;         // of the source picture (0: a gradient)
  const char* writer;  // {in} is a PPM (or a PBM for two colours)
  int bits;            // what imgkit decodes it to
  const char* refused_by = "";  // an oracle that cannot read this layout
};

// Only the start of a command: the Python string stays open until `pillow_writer` adds the
// conversion, the save call and the closing quote.
constexpr const char* kPillowWrite =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";

const Variant kVariants[] = {
    {"ppmtopcx 24-bit", 0, "ppmtopcx -24bit {in} > {out}", 24},
    {"ppmtopcx -8bit", 200, "ppmtopcx -8bit {in} > {out}", 8},
    {"ppmtopcx 16 colours, four planes", 16, "ppmtopcx -planes 4 {in} > {out}", 4},
    // Pillow knows no packed 4-bit layout.
    {"ppmtopcx 16 colours, packed", 16, "ppmtopcx -packed {in} > {out}", 4, "Pillow"},
    {"ppmtopcx 1-bit from a PBM", 2, "ppmtopgm {in} | pgmtopbm -threshold | ppmtopcx > {out}", 1},
    {"ImageMagick 24-bit", 0, "{im} {in} -type TrueColor pcx:{out}", 24},
    {"ImageMagick 8-bit", 200, "{im} {in} -type Palette pcx:{out}", 8},
    {"Pillow 1-bit", 2, nullptr, 1},
    {"Pillow L", 0, nullptr, 8},
    {"Pillow P", 200, nullptr, 8},
    {"Pillow RGB", 0, nullptr, 24},
};

// `substr(7)` drops "Pillow ", so "Pillow 1-bit" gives "1-bit". An unknown mode falls through to
// RGB, so a new Pillow variant needs its own branch here.
std::string pillow_writer(const Variant& v) {
  std::string mode = std::string(v.name).substr(7);
  std::string convert = mode == "1-bit" ? "im.convert('1')"
                      : mode == "L"     ? "im.convert('L')"
                      : mode == "P"     ? "im.convert('P', palette=Image.ADAPTIVE, colors=200)"
                                        : "im.convert('RGB')";
  return std::string(kPillowWrite) + convert + ".save(sys.argv[2], 'PCX')\" {in} {out}";
}

// At 1 bit, 37 pixels need 5 bytes a line, with 3 bits left over.
constexpr int kWidth = 37;  // odd: bytes per line and row padding differ
constexpr int kHeight = 23;

// Each variant gets its own directory, so the fixed file names in the tests never collide between
// variants.
struct Source {
  testsupport::TempDir dir;
  std::string file;
  Picture ours;
  int bits = 0;
};

// False has two meanings: an empty file name is a writer that gave nothing and is passed over
// quietly, while a decode error is recorded as a failure before the caller moves on.
bool prepare(const Variant& v, Source* s) {
  std::string writer = v.writer ? v.writer : pillow_writer(v);
  s->file = conformance::tool_written(writer, conformance::make_picture(kWidth, kHeight, v.colours), s->dir, "source.pcx");
  if (s->file.empty()) return false;
  int r = conformance::imgkit_decode(s->file, &s->ours, &s->bits);
  EXPECT_GE(r, 0) << "imgkit cannot decode the file";
  return r >= 0;
}

TEST(PcxConformance, FilesOtherProgramsWriteDecodeAsPcxtoppmAndPillowDecodeThem) {
  int checked = 0;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    EXPECT_EQ(s.bits, v.bits);
    for (const Oracle& o : kOracles) {
      // `refused_by` concerns the layout of the writer's file only, so the read-back test below
      // does not look at it.
      if (!conformance::have_tools(o.decoder) || std::string(o.name) == v.refused_by) continue;
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode(o.decoder, s.file, &theirs)) << o.name;
      EXPECT_TRUE(conformance::same_within(theirs, s.ours, 0, o.name));
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither netpbm, ImageMagick nor Pillow is installed";
}

TEST(PcxConformance, OurFilesReadBackIdenticallyInPcxtoppmAndPillow) {
  int checked = 0;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Source s;
    if (!prepare(v, &s)) continue;
    // From here the reference is imgkit's own decode, not the generated picture, so a difference
    // points to the saving or the reading back.
    std::string saved = s.dir.file("ours.pcx");
    ASSERT_GE(conformance::imgkit_transcode(s.file, saved, IMG_TYPE_PCX), 0);
    Picture again;
    ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
    EXPECT_TRUE(conformance::same_within(s.ours, again, 0, "imgkit's own read-back"));
    for (const Oracle& o : kOracles) {
      if (!conformance::have_tools(o.decoder)) continue;
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode(o.decoder, saved, &theirs)) << o.name;
      EXPECT_TRUE(conformance::same_within(s.ours, theirs, 0, o.name));
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither netpbm, ImageMagick nor Pillow is installed";
}

// A DCX of many pages from ImageMagick (a 1024-entry table), and ours page by page.
TEST(DcxConformance, PagesDecodeAsImageMagickAndPillowSeeThem) {
  const std::string& im = conformance::imagemagick();
  if (im.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  // Page 100 is thus the last one, and it is read through the table's 101st entry.
  constexpr int kPages = 101;  // past the 99 pages our own writer's table holds
  std::string list;
  // Three pictures of different sizes (9x5, 10x6, 11x7), the middle one a gradient and the others
  // with 200 colours, so a wrong page shows up in the size as well.
  for (int k = 0; k < 3; ++k) {
    Picture p = conformance::make_picture(9 + k, 5 + k, k == 1 ? 0 : 200);
    std::string ppm = dir.file("p" + std::to_string(k) + ".ppm");
    conformance::write_ppm(ppm, p);
  }
  // The pages cycle through the three files: page 100 is p1.ppm, since 100 % 3 = 1.
  for (int k = 0; k < kPages; ++k) list += " '" + dir.file("p" + std::to_string(k % 3) + ".ppm") + "'";
  std::string dcx = dir.file("im.dcx");
  ASSERT_EQ(testsupport::run(im + list + " dcx:'" + dcx + "'"), 0);
  EXPECT_EQ(IMGLOW_get_pages(dcx.c_str()), kPages);

  std::string ours = dir.file("ours.dcx");
  for (int page : {0, 1, 2, kPages - 1}) {
    SCOPED_TRACE(page);
    std::string single = dir.file("page.ppm");
    ASSERT_EQ(testsupport::run(im + " '" + dcx + "[" + std::to_string(page) + "]' -depth 8 ppm:'" + single + "'"), 0);
    Picture theirs, mine;
    ASSERT_TRUE(testsupport::read_pnm(single, &theirs));
    int fd = plat_file_open(dcx.c_str(), PLAT_OF_READ);
    ASSERT_GE(fd, 0);
    int h = IMG_decompress_bitmap_fd(fd, 0, page);
    // Closed before the handle is checked, because a failing ASSERT returns from the test at once
    // and would leave the descriptor open.
    plat_file_close(fd);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(testsupport::picture_of_handle(h, &mine));
    EXPECT_TRUE(conformance::same_within(theirs, mine, 0, "ImageMagick"));
    // All three saves go to the same path, and each must add a page rather than replace the file,
    // as the page count after the loop expects 3. The last page is only decoded.
    if (page < 3) {
      ASSERT_GE(IMG_save_bitmap(h, ours.c_str(), IMG_TYPE_DCX), 0);
    }
    IMG_delete_bitmap(h);
  }
  EXPECT_EQ(IMGLOW_get_pages(ours.c_str()), 3);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    // The first three pages came from p0 to p2 in order, so page k of our file is compared with
    // the PPM that started the chain, not with an intermediate decode.
    Picture theirs, source;
    std::string single = dir.file("ours.ppm");
    ASSERT_EQ(testsupport::run(im + " '" + ours + "[" + std::to_string(page) + "]' -depth 8 ppm:'" + single + "'"), 0);
    ASSERT_TRUE(testsupport::read_pnm(single, &theirs));
    ASSERT_TRUE(testsupport::read_pnm(dir.file("p" + std::to_string(page) + ".ppm"), &source));
    EXPECT_TRUE(conformance::same_within(source, theirs, 0, "ImageMagick"));
    if (conformance::have_pillow()) {
      std::string py = dir.file("pil.ppm");
      // The page number travels as the third argument, and Pillow's `seek` counts pages from 0 as
      // the loop does.
      std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                        "im.seek(int(sys.argv[3])); im.convert('RGB').save(sys.argv[2], 'PPM')\" '" +
                        ours + "' '" + py + "' " + std::to_string(page);
      ASSERT_EQ(testsupport::run(cmd), 0);
      Picture pil;
      ASSERT_TRUE(testsupport::read_pnm(py, &pil));
      EXPECT_TRUE(conformance::same_within(source, pil, 0, "Pillow"));
    }
  }
}

TEST(PcxConformance, OtherProjectsTestFilesDecodeAsPillowDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  for (const char* name : {"pillow/odd_stride.pcx", "pillow/pil184.pcx", "pillow/hopper.dcx"}) {
    SCOPED_TRACE(name);
    std::string path = corpus + "/" + name;
    Picture ours, theirs;
    long blocks = testsupport::live_blocks();
    ASSERT_GE(conformance::imgkit_decode(path, &ours), 0);
    // The block count must be back where it was once the decode returns, so a decode that leaves
    // an image or a work buffer behind fails here, even if its pixels are right.
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, path, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
  }
}

}  // namespace
