// X window dumps and Sun rasters written by netpbm and ImageMagick decode as the trusted reader
// of each reads them (ImageMagick for mono dumps, whose colours xwdtopnm ignores, for
// ImageMagick's own colour dumps, whose 24 bits per RGB xwdtopnm misreads, and for dumps
// stored least significant byte first, which xwdtopnm reads the other way round; xwdtopnm for
// the rest; rasttopnm for every Sun raster, since ImageMagick ignores 1-bit maps), and the
// files we write read back exactly in both programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

constexpr int kWidth = 37;
constexpr int kHeight = 23;

const char* const kIm = "{im} {in} -depth 8 ppm:{out}";
// xwdtopnm gives 16-bit samples when colour values use both bytes.
const char* const kXwdtopnm = "xwdtopnm {in} 2>/dev/null | pamdepth 255 > {out}";
const char* const kRasttopnm = "rasttopnm {in} > {out} 2>/dev/null";

struct Variant {
  const char* name;
  int colours;         // of the source picture (0: a gradient)
  const char* writer;  // {in} is a PPM
  int bits;            // what imgkit decodes it to
  const char* oracle;
};

// A dump cut to least significant byte first: the header's byte order field and every 32-bit
// pixel reversed, as a dump taken on a little-endian server holds them.
const char* const kLsbFirst =
    "pnmtoxwd {in} 2>/dev/null | /usr/bin/python3 -c \"import sys, struct\n"
    "d = bytearray(sys.stdin.buffer.read())\n"
    "f = list(struct.unpack('>25I', d[:100])); f[7] = 0; d[:100] = struct.pack('>25I', *f)\n"
    "s = f[0] + 12 * f[19]\n"
    "for i in range(s, s + f[12] * f[5], 4): d[i:i + 4] = d[i:i + 4][::-1]\n"
    "sys.stdout.buffer.write(d)\" > {out}";

const std::vector<Variant>& xwd_variants() {
  static const std::vector<Variant> v = {
      {"pnmtoxwd mono", 2, "ppmtopgm {in} | pgmtopbm -threshold | pnmtoxwd > {out}", 1, kIm},
      {"pnmtoxwd grey", 0, "ppmtopgm {in} | pnmtoxwd > {out}", 8, kXwdtopnm},
      {"pnmtoxwd pseudo-colour", 200, "pnmtoxwd {in} > {out} 2>/dev/null", 8, kXwdtopnm},
      {"pnmtoxwd direct colour, 24 in 32 bits", 0, "pnmtoxwd {in} > {out} 2>/dev/null", 24, kXwdtopnm},
      // xwdtopnm reads 32-bit pixels most significant byte first whatever the dump says.
      {"pnmtoxwd direct colour, least significant byte first", 0, kLsbFirst, 24, kIm},
      {"ImageMagick pseudo-colour", 200, "{im} {in} -type Palette xwd:{out}", 8, kXwdtopnm},
      {"ImageMagick 24 bits", 0, "{im} {in} -type TrueColor xwd:{out}", 24, kIm},
  };
  return v;
}

const std::vector<Variant>& sun_variants() {
  static const std::vector<Variant> v = {
      {"pnmtorast mono", 2, "ppmtopgm {in} | pgmtopbm -threshold | pnmtorast -standard > {out}", 1, kRasttopnm},
      {"pnmtorast mono, run-length", 2, "ppmtopgm {in} | pgmtopbm -threshold | pnmtorast -rle > {out}", 1, kRasttopnm},
      {"pnmtorast grey", 0, "ppmtopgm {in} | pnmtorast -standard > {out} 2>/dev/null", 8, kRasttopnm},
      {"pnmtorast mapped", 200, "pnmtorast -standard {in} > {out} 2>/dev/null", 8, kRasttopnm},
      {"pnmtorast mapped, run-length", 200, "pnmtorast -rle {in} > {out} 2>/dev/null", 8, kRasttopnm},
      {"pnmtorast blocks, run-length", 4, "pnmtorast -rle {in} > {out} 2>/dev/null", 8, kRasttopnm},
      {"pnmtorast 24 bits", 0, "pnmtorast -standard {in} > {out} 2>/dev/null", 24, kRasttopnm},
      {"pnmtorast 24 bits, run-length", 0, "pnmtorast -rle {in} > {out} 2>/dev/null", 24, kRasttopnm},
      {"ImageMagick mapped", 200, "{im} {in} -type Palette sun:{out}", 8, kRasttopnm},
      {"ImageMagick RGB order", 0, "{im} {in} -type TrueColor sun:{out}", 24, kRasttopnm},
      {"ImageMagick 32 bits", 0, "{im} {in} -type TrueColorAlpha sun:{out}", 24, kRasttopnm},
  };
  return v;
}

// Every variant's file decodes as its oracle reads it; the files we write from it read back
// exactly in each reader that trusts them.
void check(const std::vector<Variant>& variants, int save_code, const char* ending,
           const std::vector<std::pair<const char*, bool (*)(int bits)>>& readers) {
  int checked = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(kWidth, kHeight, v.colours), dir,
                                                 std::string("source.") + ending);
    if (file.empty()) continue;
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    EXPECT_EQ(bits, v.bits);
    ASSERT_TRUE(conformance::tool_decode(v.oracle, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, v.oracle));

    std::string saved = dir.file(std::string("ours.") + ending);
    ASSERT_GE(conformance::imgkit_transcode(file, saved, save_code), 0);
    Picture again;
    ASSERT_GE(conformance::imgkit_decode(saved, &again), 0);
    EXPECT_TRUE(conformance::same_within(ours, again, 0, "imgkit's own read-back"));
    for (const auto& [reader, trusted] : readers) {
      if (!trusted(bits)) continue;
      ASSERT_TRUE(conformance::tool_decode(reader, saved, &theirs)) << reader;
      EXPECT_TRUE(conformance::same_within(ours, theirs, 0, reader));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(XwdConformance, DumpsOtherProgramsWriteDecodeAsTheirReadersReadThemAndOursReadBack) {
  if (!conformance::have_tools("{im} pnmtoxwd xwdtopnm")) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  check(xwd_variants(), IMG_TYPE_XWD, "xwd",
        {{kIm, [](int) { return true; }}, {kXwdtopnm, [](int bits) { return bits != 1; }}});
}

TEST(XwdSunConformance, FourBitPicturesReadBackInBothReaders) {
  if (!conformance::have_tools("{im} xwdtopnm rasttopnm")) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  testsupport::TempDir dir;
  std::string bmp = conformance::tool_written("{im} {in} -type Palette -colors 16 -compress none bmp3:{out}",
                                              conformance::make_picture(kWidth, kHeight, 16), dir, "s.bmp");
  Picture source, theirs;
  int bits = 0;
  ASSERT_GE(conformance::imgkit_decode(bmp, &source, &bits), 0);
  ASSERT_EQ(bits, 4);
  struct Output {
    int code;
    const char* name;
    const char* reader;
  } outputs[] = {{IMG_TYPE_XWD, "ours.xwd", kXwdtopnm}, {IMG_TYPE_SUN, "ours.ras", kRasttopnm}};
  for (const Output& o : outputs) {
    std::string saved = dir.file(o.name);
    ASSERT_GE(conformance::imgkit_transcode(bmp, saved, o.code), 0);
    for (const char* reader : {kIm, o.reader}) {
      ASSERT_TRUE(conformance::tool_decode(reader, saved, &theirs)) << reader;
      EXPECT_TRUE(conformance::same_within(source, theirs, 0, std::string(o.name) + ": " + reader));
    }
  }
}

TEST(SunConformance, RastersOtherProgramsWriteDecodeAsRasttopnmReadsThemAndOursReadBack) {
  if (!conformance::have_tools("{im} pnmtorast rasttopnm")) GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  check(sun_variants(), IMG_TYPE_SUN, "ras",
        {{kRasttopnm, [](int) { return true; }}, {kIm, [](int bits) { return bits != 1; }}});
}

}  // namespace
