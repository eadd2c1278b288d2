// Icons, clipboard files, GEM IMG, MSP, CUT and MacPaint against the programs that write and
// read them, and fixtures built from the formats' own rules where no program writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;
using Bytes = std::vector<uint8_t>;



struct ToolFile {
  const char* name;
  int colours;          // of the source picture
  int size;             // square side
  const char* writer;   // {in} is a PPM
  std::string oracle;   // writes a PNM
};

TEST(MinorFormats, FilesOtherProgramsWriteDecodeAsTheirReadersSeeThem) {
  const ToolFile files[] = {
      {"ImageMagick icon, 16 colours, 32", 16, 32, "{im} {in} -colors 16 ico:{out}", conformance::kPillowRgb},
      {"ImageMagick icon, 16 colours, 16", 16, 16, "{im} {in} -colors 16 ico:{out}", "winicontopam {in} | pamtopnm > {out}"},
      {"ppmtowinicon 4-bit", 16, 32, "ppmtowinicon {in} > {out}", "winicontopam {in} | pamtopnm > {out}"},
      {"ppmtowinicon 1-bit", 2, 32, "ppmtowinicon {in} > {out}", conformance::kPillowRgb},
      {"Pillow icon (BMP entry)", 0, 32,
       "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], "
       "'ICO', sizes=[(32, 32)], bitmap_format='bmp')\" {in} {out}",
       conformance::kPillowRgb},
      {"Pillow icon (PNG entry)", 0, 32,
       "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], "
       "'ICO', sizes=[(32, 32)])\" {in} {out}",
       conformance::kPillowRgb},
      {"pbmtogem", 2, 37, "ppmtopgm {in} | pgmtopbm -threshold | pbmtogem > {out}", "gemtopnm {in} > {out}"},
      {"pbmtomacp", 2, 41, "ppmtopgm {in} | pgmtopbm -threshold | pnmpad -width 576 -height 720 | pbmtomacp > {out}",
       "macptopbm {in} > {out}"},
  };
  int checked = 0;
  for (const ToolFile& f : files) {
    SCOPED_TRACE(f.name);
    if (!conformance::have_tools(f.writer) || !conformance::have_tools(f.oracle)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), file = dir.file("file");
    conformance::write_ppm(ppm, conformance::make_picture(f.size, f.size, f.colours));
    conformance::run_tool(f.writer, ppm, file);
    Picture ours, theirs;
    long blocks = testsupport::live_blocks();
    ASSERT_GE(conformance::imgkit_decode(file, &ours), 0);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    ASSERT_TRUE(conformance::tool_decode(f.oracle, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, f.oracle));
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither ImageMagick, netpbm nor Pillow is installed";
}

TEST(MinorFormats, CorpusIconsAndPaintFilesDecodeAsPillowDecodesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  for (const char* name : {"hopper.ico", "hopper_mask.ico", "hopper.msp"}) {
    SCOPED_TRACE(name);
    std::string path = corpus + "/pillow/" + name;
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(path, &ours), 0);
    ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, path, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
  }
}

// Our icons: the AND mask is written for every depth (all opaque) and the stored height is
// twice the picture's, so every reader sees the picture whole.
TEST(MinorFormats, OurIconsReadBackInPillowImageMagickAndWinicontopam) {
  const std::string oracles[] = {conformance::kPillowRgb, "{im} {in} -depth 8 ppm:{out}", "winicontopam {in} | pamtopnm > {out}"};
  testsupport::TempDir dir;
  for (int bits : {1, 4}) {
    SCOPED_TRACE(bits);
    testsupport::TestDib dib(32, 32, bits);
    for (int i = 0; i < (1 << bits); ++i) dib.set_palette(i, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), static_cast<uint8_t>(i * 40));
    if (bits == 1) {
      dib.set_palette(0, 0, 0, 0);
      dib.set_palette(1, 255, 255, 255);
    }
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) dib.set(x, y, static_cast<uint32_t>((x / 3 + y) % (1 << bits)));
    }
    int h = dib.make_handle();
    std::string ico = dir.file("ours.ico");
    ASSERT_EQ(IMG_save_bitmap(h, ico.c_str(), -1), 0);
    Picture shown;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    for (const std::string& o : oracles) {
      if (!conformance::have_tools(o)) continue;
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode(o, ico, &theirs)) << o;
      EXPECT_TRUE(conformance::same_within(shown, theirs, 0, o));
    }
  }
  testsupport::TestDib wide(32, 16, 4);
  int h = wide.make_handle();
  EXPECT_EQ(IMG_save_bitmap(h, dir.file("wide.ico").c_str(), -1), IMG_ERR_FORMAT) << "icons are square";
  IMG_delete_bitmap(h);
  testsupport::TestDib deep(32, 32, 8);
  h = deep.make_handle();
  EXPECT_EQ(IMG_save_bitmap(h, dir.file("deep.ico").c_str(), -1), IMG_ERR_DEPTH);
  IMG_delete_bitmap(h);
}

void put16le(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A clipboard file round trip, and one whose DIB follows a metafile entry and uses fewer
// colours than its depth allows.
TEST(MinorFormats, ClipboardFilesHoldTheirDib) {
  testsupport::TempDir dir;
  testsupport::TestDib dib(7, 3, 8);
  for (int i = 0; i < 256; ++i) dib.set_palette(i, static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i));
  for (int x = 0; x < 7; ++x) dib.set(x, 1, static_cast<uint32_t>(x * 30));
  int h = dib.make_handle();
  std::string clp = dir.file("a.clp");
  ASSERT_EQ(IMG_save_bitmap(h, clp.c_str(), -1), 0);
  Picture before, after;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &before));
  IMG_delete_bitmap(h);
  EXPECT_EQ(IMGLOW_get_filetype(clp.c_str()), IMG_TYPE_CLP);
  ASSERT_GE(conformance::imgkit_decode(clp, &after), 0);
  EXPECT_TRUE(conformance::same_within(before, after, 0, "read back"));

  // Two formats, a metafile then a 4-bit DIB with 3 colours used.
  Bytes file;
  put16le(file, 0xC350);
  put16le(file, 2);
  Bytes entry(89, 0);
  entry[0] = 3;  // metafile picture
  file.insert(file.end(), entry.begin(), entry.end());
  entry.assign(89, 0);
  entry[0] = 8;
  uint32_t offset = 4 + 2 * 89;
  entry[6] = static_cast<uint8_t>(offset);
  file.insert(file.end(), entry.begin(), entry.end());
  Bytes bih(40, 0);
  bih[0] = 40;
  bih[4] = 2;
  bih[8] = 1;
  bih[12] = 1;
  bih[14] = 4;
  bih[32] = 3;  // colours used
  file.insert(file.end(), bih.begin(), bih.end());
  for (int i = 0; i < 3; ++i) {
    file.push_back(static_cast<uint8_t>(i * 100));
    file.push_back(0);
    file.push_back(0);
    file.push_back(0);
  }
  for (uint8_t v : {0x21, 0, 0, 0}) file.push_back(v);  // pixels 2, 1
  ASSERT_GE(conformance::imgkit_decode([&] {
              std::string p = dir.file("b.clp");
              testsupport::write_file(p, file);
              return p;
            }(), &after),
            0);
  EXPECT_EQ(after.pixels[2], 200) << "entry 2's blue";
  EXPECT_EQ(after.pixels[5], 100);
  // A 32-bit DIB: fourth bytes all 0 mean no alpha (the pixels as stored), any other value
  // alpha over white.
  for (uint8_t alpha : {uint8_t{0}, uint8_t{255}, uint8_t{51}}) {
    SCOPED_TRACE(int(alpha));
    Bytes deep(file.begin(), file.begin() + offset);
    Bytes head = bih;
    head[14] = 32;
    head[32] = 0;
    deep.insert(deep.end(), head.begin(), head.end());
    for (uint8_t v : {uint8_t{10}, uint8_t{20}, uint8_t{30}, alpha, uint8_t{40}, uint8_t{50}, uint8_t{60}, uint8_t{0}}) deep.push_back(v);  // the second pixel's alpha is 0
    std::string p = dir.file("d.clp");
    testsupport::write_file(p, deep);
    ASSERT_GE(conformance::imgkit_decode(p, &after), 0);
    auto over = [&](int v, int a) { return (v * a + 255 * (255 - a) + 127) / 255; };
    EXPECT_EQ(after.pixels[0], alpha ? over(30, alpha) : 30);
    EXPECT_EQ(after.pixels[2], alpha ? over(10, alpha) : 10);
    EXPECT_EQ(after.pixels[3], alpha ? 255 : 60) << "alpha 0 beside others is transparent";
  }
  file[4] = 3;  // no DIB among the formats
  file[4 + 89] = 3;
  std::string none = dir.file("c.clp");
  testsupport::write_file(none, file);
  EXPECT_EQ(IMG_decompress_bitmap(none.c_str()), IMG_ERR_FORMAT);
}

// GEM 4-plane pixels with no plane set are 15; replication repeats a line, never past the end.
TEST(MinorFormats, GemPlanesAndReplication) {
  Bytes gem = {0, 1, 0, 8, 0, 4, 0, 1, 0, 0, 0, 0, 0, 8, 0, 3};
  for (uint8_t v : {0, 0, 0xFF, 5}) gem.push_back(v);  // the next line five times (3 are left)
  for (int k = 0; k < 4; ++k) gem.push_back(0x01);      // four planes of one 0x00 byte
  Picture p;
  testsupport::TempDir dir;
  std::string path = dir.file("a.img");
  testsupport::write_file(path, gem);
  int h = IMG_decompress_bitmap(path.c_str());
  ASSERT_GE(h, 0);
  int32_t w, ht, bits;
  PLAT_HGLOBAL mem = IMG_bitmap_info(h, &w, &ht, &bits);
  EXPECT_EQ(bits, 4);
  EXPECT_EQ(ht, 3);
  auto* dib = static_cast<const uint8_t*>(plat_global_lock(mem));
  EXPECT_EQ(dib[40 + 64], 0xFF) << "index 15 everywhere";
  plat_global_unlock(mem);
  IMG_delete_bitmap(h);
  gem[5] = 3;  // three planes
  testsupport::write_file(path, gem);
  EXPECT_EQ(IMG_decompress_bitmap(path.c_str()), IMG_ERR_HEADER);
}

// MSP version 2 and CUT fixtures from their record rules, checked with Pillow and ImageMagick.
TEST(MinorFormats, MspAndCutRecords) {
  testsupport::TempDir dir;
  // MSP: 20 x 2; line 0 a run of 3 bytes 0x0F, line 1 three literals: each fills its 3-byte
  // line.
  Bytes msp = {'L', 'i', 'n', 'S'};
  put16le(msp, 20);
  put16le(msp, 2);
  msp.resize(24, 0);
  // The checksum word makes the header's words XOR to zero.
  int check = 0;
  for (int i = 0; i < 24; i += 2) check ^= msp[i] | msp[i + 1] << 8;
  put16le(msp, check);
  msp.resize(32, 0);
  put16le(msp, 3);
  put16le(msp, 4);
  for (uint8_t v : {0, 3, 0x0F}) msp.push_back(v);
  for (uint8_t v : {3, 0xAA, 0x55, 0xF0}) msp.push_back(v);
  std::string mp = dir.file("a.msp");
  testsupport::write_file(mp, msp);
  Picture ours;
  ASSERT_GE(conformance::imgkit_decode(mp, &ours), 0);
  EXPECT_EQ(ours.width, 20);
  if (conformance::have_pillow()) {
    Picture theirs;
    ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, mp, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
  }
  // Version 2 with rows of length 0 in the line table: they have no records and are blank
  // (white); the rows after them stay in place. Here 20 x 4: rows 0 and 2 blank.
  Bytes blank(msp.begin(), msp.begin() + 32);
  blank[6] = 4;
  blank[24] = blank[25] = 0;
  check = 0;
  for (int i = 0; i < 24; i += 2) check ^= blank[i] | blank[i + 1] << 8;
  blank[24] = uint8_t(check);
  blank[25] = uint8_t(check >> 8);
  for (int len : {0, 3, 0, 4}) put16le(blank, len);
  for (uint8_t v : {0, 3, 0x0F}) blank.push_back(v);
  for (uint8_t v : {3, 0xAA, 0x55, 0xF0}) blank.push_back(v);
  std::string bp = dir.file("blank.msp");
  testsupport::write_file(bp, blank);
  ASSERT_GE(conformance::imgkit_decode(bp, &ours), 0);
  ASSERT_EQ(ours.height, 4);
  auto pixel = [&](int x, int y) { return ours.pixels[3 * (size_t(y) * 20 + size_t(x))]; };
  EXPECT_EQ(pixel(0, 0), 255);
  EXPECT_EQ(pixel(19, 2), 255);
  EXPECT_EQ(pixel(0, 1), 0) << "0x0F: four black pixels first";
  EXPECT_EQ(pixel(4, 1), 255);
  EXPECT_EQ(pixel(0, 3), 255) << "0xAA: white first";
  EXPECT_EQ(pixel(1, 3), 0);
  if (conformance::have_pillow()) {
    Picture theirs;
    ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, bp, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
  }
  // CUT: 4 x 4 (a height of 2 would read as a Targa image type); a literal of 2 and a run of 2,
  // then lines of one run each; every line ends with the 0 that its count includes.
  Bytes cut;
  put16le(cut, 4);
  put16le(cut, 4);
  put16le(cut, 0);
  put16le(cut, 6);
  for (uint8_t v : {2, 10, 20, 0x82, 30, 0}) cut.push_back(v);
  for (int k = 0; k < 3; ++k) {
    put16le(cut, 3);
    for (uint8_t v : {0x84, 40, 0}) cut.push_back(v);
  }
  std::string cp = dir.file("a.cut");
  testsupport::write_file(cp, cut);
  ASSERT_GE(conformance::imgkit_decode(cp, &ours), 0);
  EXPECT_EQ((Bytes{ours.pixels[0], ours.pixels[3], ours.pixels[6], ours.pixels[9], ours.pixels[12]}),
            (Bytes{10, 20, 30, 30, 40}));
  const std::string& im = conformance::imagemagick();
  if (!im.empty()) {
    Picture theirs;
    ASSERT_TRUE(conformance::tool_decode("{im} cut:{in} -depth 8 ppm:{out}", cp, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ImageMagick"));
  }
  cut.pop_back();  // the last line loses its final byte
  testsupport::write_file(cp, cut);
  EXPECT_EQ(IMG_decompress_bitmap(cp.c_str()), IMG_ERR_READ);
}

// A MacPaint file inside MacBinary decodes as the bare file does.
TEST(MinorFormats, MacPaintBehindMacBinary) {
  if (!conformance::have_tools("pbmtomacp")) GTEST_SKIP() << "netpbm is not installed";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm"), mac = dir.file("bare.mac"), wrapped = dir.file("wrapped.mac");
  conformance::write_ppm(ppm, conformance::make_picture(50, 40, 2));
  ASSERT_EQ(testsupport::run("ppmtopgm '" + ppm + "' | pgmtopbm -threshold | pnmpad -width 576 -height 720 | pbmtomacp > '" +
                             mac + "' 2>/dev/null"),
            0);
  Bytes bare = testsupport::read_file(mac), outer(128, 0);
  outer[1] = 4;  // the file name's length, then the name
  for (int i = 0; i < 4; ++i) outer[2 + i] = static_cast<uint8_t>("test"[i]);
  for (int i = 0; i < 4; ++i) outer[65 + i] = static_cast<uint8_t>("PNTG"[i]);
  outer.insert(outer.end(), bare.begin(), bare.end());
  testsupport::write_file(wrapped, outer);
  Picture a, b;
  ASSERT_GE(conformance::imgkit_decode(mac, &a), 0);
  ASSERT_GE(conformance::imgkit_decode(wrapped, &b), 0);
  EXPECT_TRUE(conformance::same_within(a, b, 0, "the wrapped file"));
}

}  // namespace
