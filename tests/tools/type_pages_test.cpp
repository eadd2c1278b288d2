// `imgkit type` and `imgkit pages` on files that other programs write, made at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using testsupport::have_program;
using testsupport::run;

// The commands below spell this name out again, so a change here has to be made in them too.
constexpr const char* kMagick = "convert-im6.q16";

using testsupport::ToolResult;

ToolResult imgkit(const std::string& args, const testsupport::TempDir& dir) { return testsupport::run_imgkit(args, dir); }

// One row is one file to make and the answers expected for it. The test fills in the paths, runs
// the command, and then asks both `type` and `pages` about the result.
struct Fixture {
  const char* name;
  // A row is passed over when this program is missing. The pnmtotiff step that comes before tiffcp
  // is covered by the check at the start of the test.
  const char* program;  // must be on PATH
  const char* make;     // shell command; $S is a source picture, $O the output file
  // An empty string means that the file must be refused with code -7 and have no page count.
  const char* type;     // expected first line of `imgkit type`
  int pages;
};

// A small picture that every tool can start from: ImageMagick draws it, netpbm reads it.
const char* kSourceSetup = "convert-im6.q16 -size 40x30 gradient:red-blue -depth 8 $S.ppm && "
                           "convert-im6.q16 $S.ppm -threshold 50% $S.pbm";

// Prefixes such as tiff: name the format for ImageMagick, because the output file has no ending to
// tell it. The fax compressions store only black and white, so those rows start from $S.pbm, and
// run-length BMP needs a palette, so that row first cuts the picture to 16 colours. Several
// formats come from more than one program, and each writer must get the same label.
const Fixture kFixtures[] = {
    {"magick tiff none", kMagick, "convert-im6.q16 $S.ppm -compress none tiff:$O", "0 TIFF, uncompressed", 1},
    {"magick tiff lzw", kMagick, "convert-im6.q16 $S.ppm -compress lzw tiff:$O", "9 TIFF, LZW", 1},
    {"magick tiff packbits", kMagick, "convert-im6.q16 $S.ppm -compress rle tiff:$O", "16 TIFF, PackBits", 1},
    {"magick tiff jpeg", kMagick, "convert-im6.q16 $S.ppm -compress jpeg tiff:$O", "40 TIFF, JPEG", 1},
    {"magick tiff group4", kMagick, "convert-im6.q16 $S.pbm -compress group4 tiff:$O", "10 TIFF, CCITT group 4", 1},
    {"magick tiff fax", kMagick, "convert-im6.q16 $S.pbm -compress fax tiff:$O", "8 TIFF, CCITT group 3", 1},
    {"magick tiff msb", kMagick, "convert-im6.q16 $S.ppm -endian msb -compress none tiff:$O", "0 TIFF, uncompressed", 1},
    {"magick tiff 3 pages", kMagick, "convert-im6.q16 $S.ppm $S.ppm $S.ppm tiff:$O", "0 TIFF, uncompressed", 3},
    {"magick tiff zip", kMagick, "convert-im6.q16 $S.ppm -compress zip tiff:$O", "45 TIFF, Deflate", 1},
    {"magick gif", kMagick, "convert-im6.q16 $S.ppm gif:$O", "4 GIF", 1},
    {"magick jpeg", kMagick, "convert-im6.q16 $S.ppm jpg:$O", "13 JPEG", 1},
    {"magick pcx", kMagick, "convert-im6.q16 $S.ppm pcx:$O", "2 PCX", 1},
    {"magick dcx", kMagick, "convert-im6.q16 $S.ppm $S.ppm dcx:$O", "11 DCX", 2},
    {"magick targa", kMagick, "convert-im6.q16 $S.ppm tga:$O", "3 Targa", 1},
    {"magick bmp", kMagick, "convert-im6.q16 $S.ppm bmp3:$O", "1 Windows bitmap", 1},
    {"magick bmp rle", kMagick, "convert-im6.q16 $S.ppm -colors 16 -compress rle bmp3:$O",
     "12 Windows bitmap, run-length encoded", 1},
    {"magick icon", kMagick, "convert-im6.q16 $S.ppm -resize 32x32! ico:$O", "25 Windows icon", 1},
    {"magick xbm", kMagick, "convert-im6.q16 $S.pbm xbm:$O", "20 X bitmap", 1},
    {"magick xpm", kMagick, "convert-im6.q16 $S.ppm -colors 8 xpm:$O", "35 X pixmap", 1},
    {"magick xwd", kMagick, "convert-im6.q16 $S.ppm xwd:$O", "36 X window dump", 1},
    {"magick sun", kMagick, "convert-im6.q16 $S.ppm sun:$O", "37 Sun raster", 1},
    {"magick psd", kMagick, "convert-im6.q16 $S.ppm psd:$O", "41 Photoshop", 1},
    {"magick pict", kMagick, "convert-im6.q16 $S.ppm pict:$O", "15 PICT", 1},
    {"magick eps preview", kMagick, "convert-im6.q16 $S.ppm ept2:$O", "14 Encapsulated PostScript", 1},
    {"netpbm tiff", "pnmtotiff", "pnmtotiff $S.ppm > $O", "0 TIFF, uncompressed", 1},
    {"netpbm tiff g4", "pnmtotiff", "pnmtotiff -g4 $S.pbm > $O", "10 TIFF, CCITT group 4", 1},
    {"netpbm tiff g3 2d", "pnmtotiff", "pnmtotiff -g3 -2d $S.pbm > $O", "17 TIFF, CCITT group 3 two-dimensional", 1},
    {"netpbm gif", "pamtogif", "pamtogif $S.ppm > $O", "4 GIF", 1},
    {"netpbm jpeg", "pnmtojpeg", "pnmtojpeg $S.ppm > $O", "13 JPEG", 1},
    {"netpbm pcx", "ppmtopcx", "ppmtopcx $S.ppm > $O", "2 PCX", 1},
    {"netpbm targa", "ppmtotga", "ppmtotga $S.ppm > $O", "3 Targa", 1},
    {"netpbm bmp", "ppmtobmp", "ppmtobmp $S.ppm > $O", "1 Windows bitmap", 1},
    {"netpbm macpaint", "pbmtomacp", "pbmtomacp $S.pbm > $O", "21 MacPaint", 1},
    {"netpbm gem", "pbmtogem", "pbmtogem $S.pbm > $O", "28 GEM IMG", 1},
    {"netpbm ilbm", "ppmtoilbm", "ppmtoilbm $S.ppm > $O", "26 IFF/ILBM", 1},
    {"netpbm xwd", "pnmtoxwd", "pnmtoxwd $S.ppm > $O", "36 X window dump", 1},
    {"netpbm sun", "pnmtorast", "pnmtorast $S.ppm > $O", "37 Sun raster", 1},
    {"netpbm pict", "ppmtopict", "ppmtopict $S.ppm > $O", "15 PICT", 1},
    {"libtiff lzw", "tiffcp", "pnmtotiff $S.ppm > $S.tif && tiffcp -c lzw $S.tif $O", "9 TIFF, LZW", 1},
    {"libtiff packbits", "tiffcp", "pnmtotiff $S.ppm > $S.tif && tiffcp -c packbits $S.tif $O", "16 TIFF, PackBits", 1},
    {"libtiff g3", "tiffcp", "pnmtotiff $S.pbm > $S.tif && tiffcp -c g3 $S.tif $O", "8 TIFF, CCITT group 3", 1},
    {"libtiff g3 2d", "tiffcp", "pnmtotiff $S.pbm > $S.tif && tiffcp -c g3:2d $S.tif $O",
     "17 TIFF, CCITT group 3 two-dimensional", 1},
    {"libtiff g4 big-endian", "tiffcp", "pnmtotiff $S.pbm > $S.tif && tiffcp -B -c g4 $S.tif $O", "10 TIFF, CCITT group 4", 1},
    {"libtiff pages", "tiffcp", "pnmtotiff $S.ppm > $S.tif && tiffcp $S.tif $S.tif $S.tif $S.tif $O", "0 TIFF, uncompressed", 4},
    {"libtiff fax2tiff", "fax2tiff", "pbmtog3 $S.pbm > $S.g3 && fax2tiff -o $O $S.g3", "8 TIFF, CCITT group 3", 1},
};

std::string expand(std::string s, const std::string& src, const std::string& out) {
  for (size_t p; (p = s.find("$S")) != std::string::npos;) s.replace(p, 2, src);
  for (size_t p; (p = s.find("$O")) != std::string::npos;) s.replace(p, 2, out);
  return s;
}

TEST(ToolTypeAndPages, AnswerForFilesOtherProgramsWrite) {
  // ImageMagick draws the source pictures and pnmtotiff prepares the input of the tiffcp rows, so
  // without either of them the whole test is skipped instead of single rows.
  if (!have_program(kMagick) || !have_program("pnmtotiff")) GTEST_SKIP() << "ImageMagick or netpbm missing";
  testsupport::TempDir dir;
  std::string src = dir.file("src");
  // The setup command has no $O, so the output path can be left empty.
  ASSERT_EQ(run(expand(kSourceSetup, src, "")), 0);
  for (const Fixture& f : kFixtures) {
    if (!have_program(f.program)) continue;
    // The name has no ending and is the same in each row, so the type has to come from the file's
    // contents.
    std::string out = dir.file("out");
    // Removing the previous row's file keeps it from being taken for this one's. The result is
    // ignored because the first row has nothing to remove.
    std::remove(out.c_str());
    // The redirection joins the last command of the row, so in a chain with && the messages of the
    // earlier steps still appear.
    ASSERT_EQ(run(expand(f.make, src, out) + " 2>/dev/null"), 0) << f.name;
    ToolResult t = imgkit("type " + out, dir);
    if (*f.type) {
      EXPECT_EQ(t.status, 0) << f.name << ": " << t.err;
      // The whole output is compared, so one extra line or a missing newline fails the row.
      EXPECT_EQ(t.out, std::string(f.type) + "\n") << f.name;
    } else {
      EXPECT_EQ(t.status, 1) << f.name;
      EXPECT_NE(t.err.find("(-7)"), std::string::npos) << f.name << ": " << t.err;
    }
    ToolResult p = imgkit("pages " + out, dir);
    if (*f.type) {
      EXPECT_EQ(p.status, 0) << f.name;
      // `pages` prints the bare number, so the TIFF made from three pictures must give "3" and a
      // newline.
      EXPECT_EQ(p.out, std::to_string(f.pages) + "\n") << f.name;
    } else {
      EXPECT_EQ(p.status, 1) << f.name << ": a file of no known format has no pages to count";
    }
  }
}

// A sound TIFF in a compression the library does not decode is still named as a TIFF, as a file
// or on standard input, and every command that reads it says why it cannot.
TEST(ToolTypeAndPages, TiffOfUnreadCompressionIsNamed) {
  if (!have_program(kMagick) || !have_program("tiffcp")) GTEST_SKIP() << "ImageMagick or libtiff's tools missing";
  testsupport::TempDir dir;
  // The source is written without compression, so tiffcp alone decides how the copies are packed.
  ASSERT_EQ(run("convert-im6.q16 -size 20x10 gradient:red-blue -depth 8 -compress none " + dir.file("src.tif")), 0);
  struct Case {
    const char* codec;
    // The number in the message is the value of the file's TIFF Compression tag.
    const char* says;
  };
  const Case cases[] = {
      {"zstd", "TIFF, compression 50000 (not supported)"},
      {"lzma", "TIFF, compression 34925 (not supported)"},
  };
  for (const Case& c : cases) {
    std::string file = dir.file(std::string(c.codec) + ".tif");
    // This step relies on a tiffcp built with both codecs.
    ASSERT_EQ(run("tiffcp -c " + std::string(c.codec) + " " + dir.file("src.tif") + " " + file), 0) << c.codec;
    // The third form reads the file through a shell redirection, with "-" as its name, so the
    // answer cannot depend on a file name.
    for (const std::string& args : {"type " + file, "info " + file, "type - < " + file,
                                    "convert " + file + " " + dir.file("out.bmp")}) {
      ToolResult t = imgkit(args, dir);
      EXPECT_EQ(t.status, 1) << args;
      // Only a part of the message is looked for, because the text around it can differ between a
      // named file and standard input.
      EXPECT_NE(t.err.find(c.says), std::string::npos) << args << ": " << t.err;
    }
  }
}

TEST(ToolTypeAndPages, ErrorsAndUsage) {
  testsupport::TempDir dir;
  struct Case {
    // The arguments are std::string because some are put together from the temporary directory's
    // path at run time.
    std::string args;
    int status;
    std::string err_has;
  };
  // Sixteen zero bytes match no known format, so the file opens but cannot be named. That
  // separates status 1 with code -7 from the system's reason for a missing file.
  testsupport::write_file(dir.file("photo.xyz"), std::vector<uint8_t>(16, 0));
  const Case cases[] = {
      {"type " + dir.file("photo.xyz"), 1, "photo.xyz: unrecognised file format (-7)"},
      {"type " + dir.file("missing"), 1, "missing: No such file or directory"},
      {"pages " + dir.file("missing"), 1, "missing: No such file or directory"},
      {"type", 2, "type needs a FILE"},
      {"frobnicate x", 2, "unknown command"},
      {"", 2, "usage"},
  };
  // Failures at a file give status 1, while a missing argument, an unknown command or no command
  // at all gives 2.
  for (const Case& c : cases) {
    ToolResult t = imgkit(c.args, dir);
    EXPECT_EQ(t.status, c.status) << c.args;
    // The messages hold the full temporary path, so only the end of the name and the reason are
    // compared.
    EXPECT_NE(t.err.find(c.err_has), std::string::npos) << c.args << ": " << t.err;
  }
  ToolResult v = imgkit("--version", dir);
  EXPECT_EQ(v.status, 0);
  // The version is compared exactly and on standard output, so this line changes along with the
  // version number.
  EXPECT_EQ(v.out, "imgkit 5.0\n");
  EXPECT_EQ(imgkit("--help", dir).status, 0);
}

}  // namespace
