// Our fax streams through independent decoders: raw Group 3 and Group 4 through libtiff's
// fax2tiff and tifftopnm, one-dimensional Group 3 through netpbm's g3topbm, modified Huffman
// strips inside a TIFF through tifftopnm; and the tool's raw writers read back by `imgkit fax`.
// Streams are compared by the pixels they decode to, never by their bytes.
#include <gtest/gtest.h>

#include <string>

#include "ccitt_encode_util.h"
#include "support/test_support.h"
#include "support/tool_runner.h"
#include "tiff_builder.h"

using namespace faxtest;
using imgkit::FaxBitOrder;
using testsupport::have_program;
using testsupport::run;
using testsupport::TempDir;

namespace {

struct Source {
  const char* name;
  Bilevel picture;
  bool every_pixel_changes = false;
};

std::vector<Source> sources() {
  return {
      {"text_1728", make_picture(Content::kText, 1728, 160)},
      {"runs_2900", make_picture(Content::kRuns, 2900, 30)},
      {"noise_333", make_picture(Content::kNoise, 333, 40)},
      {"noise_1", make_picture(Content::kNoise, 1, 20)},
      {"noise_7", make_picture(Content::kNoise, 7, 20)},
      {"noise_8", make_picture(Content::kNoise, 8, 20)},
      {"noise_9", make_picture(Content::kNoise, 9, 20)},
      {"noise_2560", make_picture(Content::kNoise, 2560, 20)},
      {"text_5000", make_picture(Content::kText, 5000, 40)},
      {"noise_20011", make_picture(Content::kNoise, 20011, 4)},
      {"alternating_2560", alternating_picture(2560, 6), true},
      {"alternating_20011", alternating_picture(20011, 3), true},
  };
}

// What each decoder can take. libtiff 4.5 misreads rows in which every pixel changes when
// they come one-dimensionally coded (pbmtog3's too) or as a raw Group 4 stream through
// fax2tiff (ImageMagick's too); inside a TIFF it reads them in Group 4. g3topbm stops at
// 10800 pixels a row.
bool fax2tiff_takes(const Source& s) { return !s.every_pixel_changes; }
bool g3topbm_takes(const Source& s) { return s.picture.width <= 10800; }

// Whether the PBM holds the picture in its first rows (the decoders add white rows for the
// codes that end the page).
std::string compare_pbm(const std::string& path, const Bilevel& p) {
  testsupport::Picture pic;
  if (!testsupport::read_pnm(path, &pic)) return "no picture in " + path;
  if (static_cast<uint32_t>(pic.width) != p.width || static_cast<uint32_t>(pic.height) < p.height) {
    return "size " + std::to_string(pic.width) + "x" + std::to_string(pic.height);
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      bool black = pic.pixels[size_t{y} * p.width + x] == 0;
      if (black != p.rows[y][x]) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

struct RawCase {
  const char* name;
  EncodeCase coding;
  const char* decode;  // %in the stream, %out a PBM, %w the width
  bool (*takes)(const Source&);
};

const RawCase kRawCases[] = {
    {"g3_msb_fax2tiff", {Coding::kGroup3, FaxBitOrder::kMsbFirst},
     "fax2tiff -3 -M -X %w -o %out.tif %in && tifftopnm %out.tif > %out", fax2tiff_takes},
    {"g3_lsb_fax2tiff", {Coding::kGroup3, FaxBitOrder::kLsbFirst},
     "fax2tiff -3 -L -X %w -o %out.tif %in && tifftopnm %out.tif > %out", fax2tiff_takes},
    {"g4_msb_fax2tiff", {Coding::kGroup4, FaxBitOrder::kMsbFirst},
     "fax2tiff -4 -M -X %w -o %out.tif %in && tifftopnm %out.tif > %out", fax2tiff_takes},
    {"g4_lsb_fax2tiff", {Coding::kGroup4, FaxBitOrder::kLsbFirst},
     "fax2tiff -4 -L -X %w -o %out.tif %in && tifftopnm %out.tif > %out", fax2tiff_takes},
    {"g3_msb_g3topbm", {Coding::kGroup3, FaxBitOrder::kMsbFirst}, "g3topbm %in > %out", g3topbm_takes},
    {"g3_lsb_g3topbm", {Coding::kGroup3, FaxBitOrder::kLsbFirst}, "g3topbm -reversebits %in > %out", g3topbm_takes},
};

std::string expand(std::string command, const std::string& in, const std::string& out, uint32_t width) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"%in", in}, {"%out", out},
                            {"%w", std::to_string(width)}}) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  }
  return "(timeout 60 " + command + ") >/dev/null 2>&1";
}

TEST(CcittEncodeTools, RawStreamsDecodeInLibtiffAndNetpbm) {
  for (const char* program : {"fax2tiff", "tifftopnm", "g3topbm"}) {
    ASSERT_TRUE(have_program(program)) << program << " is missing";  // listed in the CI script
  }
  TempDir dir;
  for (const Source& s : sources()) {
    for (const RawCase& c : kRawCases) {
      if (!c.takes(s)) continue;
      SCOPED_TRACE(std::string(s.name) + " / " + c.name);
      std::string raw = dir.file("page.raw"), pbm = dir.file("page.pbm");
      testsupport::write_file(raw, encode_picture(c.coding, s.picture));
      ASSERT_EQ(run(expand(c.decode, raw, pbm, s.picture.width)), 0);
      EXPECT_EQ(compare_pbm(pbm, s.picture), "");
    }
  }
}

struct StripCase {
  const char* name;
  EncodeCase coding;
  uint32_t compression, fill_order;
};

// Modified Huffman has no raw form, and libtiff reads Group 4 rows of alternating pixels only
// from a TIFF: the streams go into one-strip TIFFs (WhiteIsZero, as fax TIFFs are written).
TEST(CcittEncodeTools, StripsInATiffDecodeInLibtiff) {
  ASSERT_TRUE(have_program("tifftopnm"));
  const StripCase cases[] = {
      {"huffman", {Coding::kHuffman, FaxBitOrder::kMsbFirst}, 2, 1},
      {"group4_lsb", {Coding::kGroup4, FaxBitOrder::kLsbFirst}, 4, 2},
  };
  TempDir dir;
  for (const Source& s : sources()) {
    for (const StripCase& c : cases) {
      // The one-dimensional coding of every-pixel changes is what libtiff misreads.
      if (c.compression == 2 && s.every_pixel_changes) continue;
      SCOPED_TRACE(std::string(s.name) + " / " + c.name);
      std::vector<uint8_t> strip = encode_picture(c.coding, s.picture);
      tifftest::TiffBuilder b;
      int blob = b.blob(strip);
      tifftest::Directory& d = b.directory();
      tifftest::basic_image(d, s.picture.width, s.picture.height, 1, 1, 0, blob, c.compression);
      d.entries.push_back({266, tifftest::kShort, {c.fill_order}});
      d.entries.push_back({278, tifftest::kLong, {s.picture.height}});
      d.entries.push_back({279, tifftest::kLong, {static_cast<uint32_t>(strip.size())}});
      std::string tif = dir.file("page.tif"), pbm = dir.file("page.pbm");
      testsupport::write_file(tif, b.build());
      ASSERT_EQ(run("timeout 60 tifftopnm -respectfillorder " + tif + " > " + pbm + " 2>/dev/null"), 0);
      EXPECT_EQ(compare_pbm(pbm, s.picture), "");
    }
  }
}

// A 1-bit BMP from netpbm saved as raw Group 3 and Group 4 by the tool, read back by `imgkit
// fax` with the bit order the writers use.
TEST(CcittEncodeTools, ToolWritesRawStreamsThatItsFaxCommandReads) {
  ASSERT_TRUE(have_program("ppmtobmp") && have_program("bmptopnm"));
  TempDir dir;
  Bilevel p = make_picture(Content::kText, 1728, 120);
  std::string pbm = dir.file("in.pbm"), bmp = dir.file("in.bmp");
  write_pbm(pbm, p);
  ASSERT_EQ(run("ppmtobmp -bpp 1 " + pbm + " > " + bmp + " 2>/dev/null"), 0);
  for (auto [code, type] : {std::pair{33, 3}, std::pair{34, 4}}) {
    SCOPED_TRACE(code);
    std::string raw = dir.file("out.raw"), back = dir.file("back.bmp"), back_pbm = dir.file("back.pbm");
    auto r = testsupport::run_imgkit("convert " + bmp + " " + raw + " --code " + std::to_string(code), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = testsupport::run_imgkit("fax " + raw + " " + back + " --width 1728 --height 120 --type " +
                                    std::to_string(type) + " --fill-order 2",
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run("bmptopnm " + back + " > " + back_pbm + " 2>/dev/null"), 0);
    EXPECT_EQ(compare_pbm(back_pbm, p), "");
  }
}

}  // namespace
