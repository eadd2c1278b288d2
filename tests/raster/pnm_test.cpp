// PBM, PGM and PPM: netpbm's and ImageMagick's files decode exactly (plain and raw, maxvals 1,
// 15, 255 and 65535, several images as pages), and ours are what pnmtopnm makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;
using Bytes = std::vector<uint8_t>;

// Each row's writer turns the same kind of 37 by 23 picture into one PNM flavour. The file is then
// read twice, by this library and by netpbm's own tools, and the two pictures must agree with a
// tolerance of 0.
TEST(PnmFiles, NetpbmAndImageMagickFilesDecodeExactly) {
  if (!testsupport::have_program("pnmdepth")) GTEST_SKIP() << "netpbm is not installed";
  struct Variant {
    const char* name;
    int colours;
    const char* writer;  // {in} is a PPM
  } variants[] = {
      {"raw PPM", 0, "cat {in} > {out}"},
      {"plain PPM", 0, "pnmtopnm -plain {in} > {out}"},
      {"raw PPM maxval 65535", 0, "pnmdepth 65535 {in} > {out}"},
      {"plain PPM maxval 15", 0, "pnmdepth 15 {in} | pnmtopnm -plain > {out}"},
      {"raw PGM", 0, "ppmtopgm {in} > {out}"},
      {"plain PGM maxval 1", 0, "ppmtopgm {in} | pnmdepth 1 | pnmtopnm -plain > {out}"},
      {"raw PGM maxval 65535", 0, "ppmtopgm {in} | pnmdepth 65535 > {out}"},
      {"raw PBM", 2, "ppmtopgm {in} | pgmtopbm -threshold > {out}"},
      {"plain PBM", 2, "ppmtopgm {in} | pgmtopbm -threshold | pnmtopnm -plain > {out}"},
      {"ImageMagick PPM", 0, "{im} {in} ppm:{out}"},
      {"ImageMagick PGM 16-bit", 0, "{im} {in} -colorspace Gray -depth 16 pgm:{out}"},
      {"ImageMagick plain PBM", 2, "{im} {in} -compress none pbm:{out}"},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // A missing tool drops just this row, so a machine without ImageMagick still runs the netpbm
    // rows.
    if (!conformance::have_tools(v.writer)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), file = dir.file("file.pnm");
    // The odd width matters for the raw layouts: 37 one-bit pixels fill 4 bytes and 5 bits of a
    // fifth, and 37 RGB pixels take 111 bytes, which is not a multiple of the 4 a DIB row is
    // padded to. A decoder that mixes up file and DIB row lengths shears the picture.
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, v.colours));
    conformance::run_tool(v.writer, ppm, file);
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(file, &ours), 0);
    // Scaling to maxval 255 puts the files of maxval 1, 15 and 65535 on the 8-bit scale of our
    // decode, and pnmtopnm without -plain makes the result raw whichever form came in.
    ASSERT_TRUE(conformance::tool_decode("pnmdepth 255 {in} | pnmtopnm > {out}", file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "netpbm"));
  }
}

TEST(PnmFiles, OurFilesAreWhatPnmtopnmMakesOfThem) {
  if (!testsupport::have_program("pnmtopnm")) GTEST_SKIP() << "netpbm is not installed";
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int bits;
    bool grey_ramp;
    const char* magic;
    // Read just for the 1-bit rows; rows that leave it out get black first, white second.
    uint32_t pair[2] = {0x000000, 0xFFFFFF};  // a 1-bit image's palette
  } cases[] = {{"1-bit", 1, false, "P4"},
               {"1-bit white first", 1, false, "P4", {0xFFFFFF, 0x000000}},
               // A pair other than black and white keeps what it shows.
               {"1-bit black and grey", 1, false, "P5", {0x000000, 0x808080}},
               {"1-bit red and blue", 1, false, "P6", {0xFF0000, 0x0000FF}},
               {"grey ramp", 8, true, "P5"}, {"palette", 8, false, "P6"},
               {"4-bit", 4, false, "P6"}, {"24-bit", 24, false, "P6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(13, 5, c.bits);  // 13: PBM rows end inside a byte
    if (c.bits == 1) {
      // The casts keep the low byte of each shifted value, so 0x808080 >> 8 = 0x8080 becomes 0x80.
      for (int i = 0; i < 2; ++i) dib.set_palette(i, uint8_t(c.pair[i] >> 16), uint8_t(c.pair[i] >> 8), uint8_t(c.pair[i]));
    } else if (c.bits < 24) {
      for (int i = 0; i < (1 << c.bits); ++i) {
        // Without the ramp, entry i is (i, 255 - i, i). Since 255 - i never equals i for a whole
        // number, no entry is grey, and the picture cannot be stored as P5 without loss.
        dib.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(c.grey_ramp ? i : 255 - i), static_cast<uint8_t>(i));
      }
    }
    for (int y = 0; y < 5; ++y) {
      // The mask keeps a palette index inside the palette: pixel (12, 4) gives 84 + 12 = 96, which
      // stays 96 at 8 bits and becomes 0 at 4 bits and at 1 bit.
      for (int x = 0; x < 13; ++x) dib.set(x, y, static_cast<uint32_t>(x * 7 + y * 3) & (c.bits < 24 ? (1u << c.bits) - 1 : 0xFFFFFFu));
    }
    int h = dib.make_handle();
    std::string ours = dir.file("ours.pnm"), theirs = dir.file("theirs.pnm");
    ASSERT_EQ(IMG_save_bitmap(h, ours.c_str(), IMG_TYPE_PNM), 0);
    Picture shown, back;
    // Taken while the handle still exists; this is the reference that the saved file is compared
    // with after the handle is deleted.
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    // pnmtopnm reads our raw file and writes a raw one again, so equal bytes mean that the
    // header's spacing and the 3 spare bits at the end of a 13-pixel PBM row match netpbm's too,
    // not just the pixels.
    ASSERT_EQ(testsupport::run("pnmtopnm '" + ours + "' > '" + theirs + "' 2>/dev/null"), 0);
    Bytes a = testsupport::read_file(ours), b = testsupport::read_file(theirs);
    EXPECT_EQ(a, b) << "pnmtopnm changes our file";
    EXPECT_EQ(std::string(a.begin(), a.begin() + 2), c.magic);
    ASSERT_TRUE(testsupport::read_pnm(ours, &back));
    // P4 and P5 files are brought to RGB first, so that one comparison serves the three codes.
    EXPECT_TRUE(conformance::same_within(shown, testsupport::as_rgb(back), 0, "netpbm's reading of ours"));
  }
}

TEST(Pnm, SeveralImagesArePagesAndEndingsChooseTheCode) {
  testsupport::TempDir dir;
  std::string path = dir.file("multi.ppm");
  // Page 0 is plain and ends in text, page 1 is raw with its header on one line. The single
  // newline after 255 ends that header, and the raster starts at the very next byte.
  std::string text = "P3\n# first\n2 1\n255\n1 2 3 4 5 6\nP6 1 1 255\n";
  Bytes file(text.begin(), text.end());
  // The last sample, 9, is also the tab character, and the next image's "P2" follows it directly.
  // The raster must therefore be taken by its length, 1 * 1 * 3 bytes, and not by looking for
  // white space.
  for (uint8_t v : {7, 8, 9}) file.push_back(v);
  std::string third = "P2\n1 1\n15\n15\n";
  for (char ch : third) file.push_back(static_cast<uint8_t>(ch));
  testsupport::write_file(path, file);
  EXPECT_EQ(IMGLOW_get_filetype(path.c_str()), IMG_TYPE_PNM);
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 3);
  // One descriptor serves the three pages and the failing call below, so a decode has to find its
  // page wherever the previous one stopped reading.
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  struct Page {
    int page;
    // Page 2 holds the sample 15 at maxval 15, which is full white and so 0xFFFFFF after scaling.
    uint32_t first;  // 0xRRGGBB of the first pixel
  } pages[] = {{0, 0x010203}, {1, 0x070809}, {2, 0xFFFFFF}};
  for (const Page& p : pages) {
    int h = IMG_decompress_bitmap_fd(fd, 0, p.page);
    ASSERT_GE(h, 0) << p.page;
    Picture pic;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &pic));
    EXPECT_EQ(static_cast<uint32_t>(pic.pixels[0] << 16 | pic.pixels[1] << 8 | pic.pixels[2]), p.first) << p.page;
    IMG_delete_bitmap(h);
  }
  // Pages count from 0, so 3 is the first number past the end of this three-image file.
  EXPECT_EQ(IMG_decompress_bitmap_fd(fd, 0, 3), IMG_ERR_PAGE);
  plat_file_close(fd);

  testsupport::TestDib dib(2, 2, 24);
  int h = dib.make_handle();
  for (const char* name : {"a.pbm", "a.pgm", "a.ppm", "a.PNM"}) {
    // Type -1 leaves the format to the name's ending, upper case included. The handle is saved
    // four times, so it is deleted after the loop.
    EXPECT_EQ(IMG_save_bitmap(h, dir.file(name).c_str(), -1), 0) << name;
    EXPECT_EQ(IMGLOW_get_filetype(dir.file(name).c_str()), IMG_TYPE_PNM) << name;
  }
  IMG_delete_bitmap(h);
}

TEST(Pnm, HostileHeadersAndShortData) {
  struct Case {
    const char* what;
    // Built from a literal, so the text ends at its first zero byte; a row that needs a zero in
    // its data must pass a length as well.
    std::string bytes;
    int want;
  } cases[] = {
      {"zero width", "P5 0 3 255\n", IMG_ERR_HEADER},
      {"maxval above 65535", "P5 1 1 70000\n\x01", IMG_ERR_HEADER},
      {"sample above maxval", "P2 1 1 15 16\n", IMG_ERR_HEADER},
      {"raster cut short", "P6 2 2 255\nabcdefgh", IMG_ERR_READ},
      {"huge size, no data", "P6 99999 99999 255\n", IMG_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r = IMG_decompress_bitmap_mem_len(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0);
    // A file that decodes against expectation still yields a handle, which is released before the
    // check reports it.
    if (r >= 0) IMG_delete_bitmap(r);
    // Rows that want a read error accept any negative code. The huge one asks for 99999 * 99999 *
    // 3 = 29,999,400,003 bytes, more than 32 bits can count, and the cut one brings 8 of its 12
    // bytes.
    if (c.want == IMG_ERR_READ) {
      EXPECT_LT(r, 0);
    } else {
      EXPECT_EQ(r, c.want);
    }
  }
}

// PAM of every tuple type netpbm and ImageMagick write: the picture pamtopnm or ImageMagick
// makes of it (alpha over white, CMYK as ImageMagick converts it).
TEST(PamFiles, EveryTupleTypeDecodesAsOtherProgramsShowIt) {
  if (!testsupport::have_program("pamtopam") || !testsupport::have_program("pamtopnm")) {
    GTEST_SKIP() << "netpbm is not installed";
  }
  struct Variant {
    const char* name;
    int colours;
    const char* writer;   // {in} is a PPM
    const char* decoder;  // the picture it shows, as a PNM in {out}
    // 0 where both sides just copy or scale samples; 1 for the alpha and CMYK rows, whose
    // arithmetic may round differently in the two programs.
    int tolerance;
  } variants[] = {
      {"RGB", 0, "pamtopam < {in} > {out}", "pamtopnm {in} > {out}", 0},
      {"GRAYSCALE", 0, "ppmtopgm {in} | pamtopam > {out}", "pamtopnm {in} > {out}", 0},
      {"BLACKANDWHITE", 2, "ppmtopgm {in} | pgmtopbm -threshold | pamtopam > {out}", "pamtopnm {in} > {out}", 0},
      {"GRAYSCALE 16-bit", 0, "ppmtopgm {in} | pnmdepth 65535 | pamtopam > {out}", "pamtopnm {in} | pnmdepth 255 > {out}", 0},
      {"RGB_ALPHA", 0, "{im} {in} -alpha set -channel A -fx 'i/w' +channel pam:{out}",
       "{im} {in} -background white -flatten ppm:{out}", 1},
      {"GRAYSCALE_ALPHA", 0, "{im} {in} -colorspace Gray -alpha set -channel A -fx 'j/h' +channel pam:{out}",
       "{im} {in} -background white -flatten ppm:{out}", 1},
      {"CMYK", 0, "{im} {in} -colorspace CMYK pam:{out}", "{im} {in} -colorspace sRGB ppm:{out}", 1},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // Both commands are checked, since a file without its reference picture could not be judged.
    if (!conformance::have_tools(v.writer) || !conformance::have_tools(v.decoder)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), file = dir.file("file.pam");
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, v.colours));
    conformance::run_tool(v.writer, ppm, file);
    Bytes head = testsupport::read_file(file);
    // The header is text but the raster after it is binary, so the first 200 bytes are enough to
    // search and to print on failure; the minimum covers a shorter file.
    std::string text(head.begin(), head.begin() + static_cast<long>(std::min<size_t>(head.size(), 200)));
    ASSERT_EQ(text.substr(0, 3), "P7\n");
    // The row's name is test data: its part before the first space must be the tuple type, so
    // "GRAYSCALE 16-bit" looks for GRAYSCALE. A name without a space is used whole.
    EXPECT_NE(text.find(std::string("TUPLTYPE ") + std::string(v.name).substr(0, std::string(v.name).find(' '))),
              std::string::npos) << text;
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    // Names that begin with GRAY expect 8 bits, which takes in the 16-bit and the alpha row: deep
    // samples are reduced, and alpha is blended away without turning greys into colour.
    EXPECT_EQ(bits, v.colours == 2 ? 1 : std::string(v.name).find("GRAY") == 0 ? 8 : 24);
    ASSERT_TRUE(conformance::tool_decode(v.decoder, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, v.tolerance, v.decoder));
  }
}

// ".pam" saves PAM: black and white as BLACKANDWHITE, greys as GRAYSCALE, the rest as RGB.
TEST(PamFiles, OurFilesReadBackInNetpbm) {
  if (!testsupport::have_program("pamtopnm") || !testsupport::have_program("pamfile")) GTEST_SKIP() << "netpbm is not installed";
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int bits;
    uint32_t pair[2];
    const char* tuple;
  } cases[] = {
      {"bilevel", 1, {0xFFFFFF, 0x000000}, "BLACKANDWHITE"},
      {"two greys", 1, {0x000000, 0x909090}, "GRAYSCALE"},
      {"two colours", 1, {0x00FF00, 0x0000FF}, "RGB"},
      {"grey ramp", 8, {}, "GRAYSCALE"},
      {"24-bit", 24, {}, "RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(13, 5, c.bits);
    if (c.bits == 1) {
      for (int i = 0; i < 2; ++i) dib.set_palette(i, uint8_t(c.pair[i] >> 16), uint8_t(c.pair[i] >> 8), uint8_t(c.pair[i]));
    } else if (c.bits == 8) {
      for (int i = 0; i < 256; ++i) dib.set_palette(i, uint8_t(i), uint8_t(i), uint8_t(i));
    }
    for (int y = 0; y < 5; ++y) {
      // No mask is needed here: the largest 8-bit index is 12 * 19 + 4 = 232, and the largest
      // 24-bit value is 0xE4E4E4 + 4 = 0xE4E4E8. Adding y changes just the lowest byte, so rows
      // below the first are not grey and the 24-bit picture has to be saved as RGB.
      for (int x = 0; x < 13; ++x) dib.set(x, y, c.bits == 1 ? uint32_t((x + y) % 3 == 0) : c.bits == 8 ? uint32_t(x * 19 + y) : uint32_t(x * 0x131313 + y));
    }
    int h = dib.make_handle();
    std::string ours = dir.file("ours.pam"), back = dir.file("back.pnm"), info = dir.file("info.txt");
    ASSERT_EQ(IMG_save_bitmap(h, ours.c_str(), -1), 0);
    Picture shown, theirs, again;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    ASSERT_EQ(testsupport::run("pamfile '" + ours + "' > '" + info + "' 2>&1"), 0);
    Bytes said = testsupport::read_file(info);
    // The newline belongs to the search: without it, "RGB" would also match a longer type such as
    // RGB_ALPHA.
    EXPECT_NE(std::string(said.begin(), said.end()).find(std::string("Tuple type: ") + c.tuple + "\n"), std::string::npos)
        << std::string(said.begin(), said.end());
    // The file is read back by netpbm and by this library, each against the picture taken before
    // saving, so an error shared by our writer and reader still shows.
    ASSERT_TRUE(conformance::tool_decode("pamtopnm {in} > {out}", ours, &theirs));
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "pamtopnm"));
    ASSERT_GE(conformance::imgkit_decode(ours, &again), 0);
    EXPECT_TRUE(conformance::same_within(shown, again, 0, "our own read-back"));
  }
}

TEST(PamFiles, HostileHeaders) {
  // Everything after the comment is a valid one-pixel image, so its 70000 characters are the one
  // reason to refuse the file.
  std::string long_comment = "P7\n#" + std::string(70000, 'x') + "\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01";
  struct Case {
    const char* what;
    std::string bytes;
    int want;
  } cases[] = {
      {"no ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", IMG_ERR_READ},
      {"no DEPTH", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01", IMG_ERR_HEADER},
      {"DEPTH 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", IMG_ERR_HEADER},
      {"unknown line", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 3\nENDHDR\n\x01", IMG_ERR_HEADER},
      {"number too large", "P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01", IMG_ERR_HEADER},
      {"header past 64 KB", long_comment, IMG_ERR_HEADER},
      {"raster cut short", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabcdefghi", IMG_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r = IMG_decompress_bitmap_mem_len(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0);
    if (r >= 0) IMG_delete_bitmap(r);
    // Unlike the PNM rows above, the code must match exactly: data that ends before ENDHDR or
    // inside the raster (9 of 12 bytes) is a read error, while a complete but wrong header is a
    // header error.
    EXPECT_EQ(r, c.want);
  }
}

// Rows are gathered into blocks before they are written: a target with room for anything less
// than the whole file, a block boundary or the last byte included, is a short write (-9), and
// one with room for all of it gets the same bytes as a larger one (the call answers with the
// count written).
TEST(Pnm, ATargetThatFillsUpIsAShortWriteWhereverItEnds) {
  IMG_IMAGEHEADER header{};
  imgkit::header_init(&header.bmi, 400, 300, 24);
  // A row's bytes depend on i and y alone, so repeated saves get the same picture and their
  // outputs can be compared byte for byte.
  auto pattern = [](void*, uint8_t* row, int y, int bytes) -> int {
    for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
    return 0;
  };
  // The header is 3 + 8 + 4 = 15 bytes and the file 360015, long enough to run past 262144.
  const size_t size = 15 + 400 * 300 * 3;  // "P6\n400 300\n255\n" and the pixels
  // One target has 100 bytes to spare and the other none, to show that an exact fit is not taken
  // for a full target.
  std::vector<uint8_t> whole(size + 100), exact(size);
  ASSERT_EQ(IMGLOW_save_bitmap_mem_len(whole.data(), static_cast<uint32_t>(whole.size()), &header.bmi, IMG_TYPE_PNM,
                                       pattern, nullptr),
            static_cast<int>(size));
  ASSERT_EQ(IMGLOW_save_bitmap_mem_len(exact.data(), static_cast<uint32_t>(size), &header.bmi, IMG_TYPE_PNM, pattern,
                                       nullptr),
            static_cast<int>(size));
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), whole.begin()));
  // In order: no room, one byte short of the header, the header alone, one byte either side of
  // 262144 and that size itself, and all but the last byte.
  for (size_t room : {size_t{0}, size_t{14}, size_t{15}, size_t{262143}, size_t{262144}, size_t{262145}, size - 1}) {
    // The extra byte gives room 0 a real buffer to point at, since an empty vector's data() may be
    // null; the call is told of room bytes alone.
    std::vector<uint8_t> target(room + 1);
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target.data(), static_cast<uint32_t>(room), &header.bmi, IMG_TYPE_PNM,
                                         pattern, nullptr),
              IMG_ERR_WRITE)
        << room;
  }
}

}  // namespace
