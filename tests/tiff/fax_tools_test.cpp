// The fax decoders against independent encoders: raw streams from netpbm and ImageMagick
// through IMG_decompress_fax, TIFF strips from libtiff's tools and PIL through the decoders the
// TIFF reader will call. Every case must reproduce the source picture bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "fax_test_util.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/test_support.h"
#include "support/tiff_strips.h"
#include "tiff/tiff_fields.h"

using namespace faxtest;
using testsupport::have_program;
using testsupport::run;
using testsupport::TempDir;

namespace {

struct Source {
  const char* name;
  Content content;
  uint32_t width, height;
};

// A page of text at fax width, the runs that reach every code (wider than the longest make-up
// code), and an odd-width noise picture whose rows end inside a byte.
constexpr Source kSources[] = {
    {"text", Content::kText, 1728, 160},
    {"runs", Content::kRuns, 2900, 60},
    {"noise", Content::kNoise, 333, 40},
};

int decode_file(const std::string& path, int32_t width, int32_t height, int32_t type, int32_t fill) {
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  if (fd < 0) return -1000;
  int handle = IMG_decompress_fax(fd, width, height, type, fill);
  plat_file_close(fd);
  return handle;
}

struct RawCase {
  const char* name;
  const char* program;
  const char* command;  // %in is the PBM, %out the raw stream
  int32_t type, fill_order;
};

const RawCase kRawCases[] = {
    {"pbmtog3", "pbmtog3", "pbmtog3 -nofixedwidth %in > %out", 3, 1},
    {"pbmtog3_reversebits", "pbmtog3", "pbmtog3 -nofixedwidth -reversebits %in > %out", 3, 2},
    {"pbmtog3_align8", "pbmtog3", "pbmtog3 -nofixedwidth -align8 %in > %out", 3, 1},
    {"pbmtog3_align16", "pbmtog3", "pbmtog3 -nofixedwidth -align16 %in > %out", 3, 1},
    {"imagemagick_group4", "convert-im6.q16", "convert-im6.q16 %in group4:%out", 4, 1},
};

std::string expand(std::string command, const std::string& in, const std::string& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"%in", in}, {"%out", out}}) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  }
  return command + " 2>/dev/null";
}

TEST(FaxTools, RawStreamsDecodeToTheSourcePicture) {
  TempDir dir;
  for (const RawCase& c : kRawCases) {
    if (!have_program(c.program)) {
      ADD_FAILURE() << c.program << " is missing";  // listed in the CI script
      continue;
    }
    for (const Source& s : kSources) {
      SCOPED_TRACE(std::string(c.name) + " / " + s.name);
      Bilevel picture = make_picture(s.content, s.width, s.height);
      std::string pbm = dir.file(std::string(s.name) + ".pbm"), raw = dir.file("out.raw");
      write_pbm(pbm, picture);
      ASSERT_EQ(run(expand(c.command, pbm, raw)), 0);
      long before = testsupport::live_blocks();
      // Known height, and height 0: as many rows as the data hold.
      for (int32_t height : {static_cast<int32_t>(s.height), 0}) {
        int handle = decode_file(raw, static_cast<int32_t>(s.width), height, c.type, c.fill_order);
        ASSERT_GE(handle, 0) << "height " << height;
        EXPECT_EQ(compare_handle(handle, picture), "") << "height " << height;
        int32_t x, y, w, h;
        ASSERT_EQ(IMG_get_croprect(handle, &x, &y, &w, &h), 0);
        EXPECT_EQ(h, static_cast<int32_t>(s.height));
        IMG_BITMAPINFOHEADER info[2];  // header and the two-entry palette
        ASSERT_GE(IMGLOW_get_bitmap_header(handle, info), 0);
        EXPECT_EQ(info[0].biHeight, static_cast<int32_t>(s.height));
        EXPECT_EQ(info[0].biSizeImage, ((s.width + 31) / 32 * 4) * s.height);
        IMG_delete_bitmap(handle);
      }
      EXPECT_EQ(testsupport::live_blocks(), before);
    }
  }
}

// A fine-resolution A4 page is taller than 2048 rows: with height 0 every row comes out.
TEST(FaxTools, HeightZeroDecodesEveryRowOfATallPage) {
  TempDir dir;
  const uint32_t width = 1728, height = 2300;
  Bilevel picture = make_picture(Content::kText, width, height);
  std::string pbm = dir.file("tall.pbm"), raw = dir.file("tall.raw");
  write_pbm(pbm, picture);
  for (const RawCase& c : {kRawCases[0], kRawCases[4]}) {
    SCOPED_TRACE(c.name);
    if (!have_program(c.program)) {
      ADD_FAILURE() << c.program << " is missing";  // listed in the CI script
      continue;
    }
    ASSERT_EQ(run(expand(c.command, pbm, raw)), 0);
    int handle = decode_file(raw, static_cast<int32_t>(width), 0, c.type, c.fill_order);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(compare_handle(handle, picture), "");
    IMG_delete_bitmap(handle);
  }
}

struct TiffCase {
  const char* name;
  const char* program;
  // %pbm is the source picture, %tif the same uncompressed, %g3 and %g4 raw streams of it
  // (pbmtog3, ImageMagick), %w its width, %out the TIFF to read.
  const char* command;
};

const TiffCase kTiffCases[] = {
    {"tiffcp_g3", "tiffcp", "tiffcp -c g3 %tif %out"},
    {"tiffcp_g3_2d", "tiffcp", "tiffcp -c g3:2d %tif %out"},
    {"tiffcp_g3_fill", "tiffcp", "tiffcp -c g3:fill %tif %out"},
    {"tiffcp_g3_2d_fill", "tiffcp", "tiffcp -c g3:2d:fill %tif %out"},
    {"tiffcp_g4", "tiffcp", "tiffcp -c g4 %tif %out"},
    {"tiffcp_g3_lsb2msb", "tiffcp", "tiffcp -c g3 -f lsb2msb %tif %out"},
    {"tiffcp_g3_2d_lsb2msb", "tiffcp", "tiffcp -c g3:2d -f lsb2msb %tif %out"},
    {"tiffcp_g4_lsb2msb", "tiffcp", "tiffcp -c g4 -f lsb2msb %tif %out"},
    // Several strips: later strips start from a white reference line, rows numbered on.
    {"tiffcp_g3_2d_strips", "tiffcp", "tiffcp -c g3:2d -r 7 %tif %out"},
    {"tiffcp_g4_strips", "tiffcp", "tiffcp -c g4 -r 16 %tif %out"},
    {"fax2tiff_1d", "fax2tiff", "fax2tiff -M -1 -X %w -5 -m -o %out %g3"},
    {"fax2tiff_1d_lsb", "fax2tiff", "fax2tiff -M -1 -X %w -5 -l -o %out %g3"},
    {"fax2tiff_2d", "fax2tiff", "fax2tiff -M -1 -X %w -6 -m -o %out %g3"},
    {"fax2tiff_2d_lsb", "fax2tiff", "fax2tiff -M -1 -X %w -6 -l -o %out %g3"},
    {"fax2tiff_g4", "fax2tiff", "fax2tiff -M -1 -X %w -8 -m -o %out %g3"},
    {"fax2tiff_g4_lsb", "fax2tiff", "fax2tiff -M -1 -X %w -8 -l -o %out %g3"},
    {"fax2tiff_from_g4", "fax2tiff", "fax2tiff -M -4 -X %w -8 -m -o %out %g4"},
    {"fax2tiff_from_g4_to_2d", "fax2tiff", "fax2tiff -M -4 -X %w -6 -l -o %out %g4"},
    // pnmtotiff's -lsb2msb is left out: libtiff's own tifftopnm reads those files wrongly too.
    {"pnmtotiff_g3_2d_fill", "pnmtotiff", "pnmtotiff -g3 -2d -fill %pbm > %out"},
    {"pnmtotiff_g4", "pnmtotiff", "pnmtotiff -g4 %pbm > %out"},
    {"pil_huffman", "/usr/bin/python3",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('%pbm').save('%out', compression='tiff_ccitt')\""},
    {"pil_group3", "/usr/bin/python3",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('%pbm').save('%out', compression='group3')\""},
    {"pil_group4", "/usr/bin/python3",
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('%pbm').save('%out', compression='group4')\""},
};

std::string substitute(std::string command, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  }
  return command + " 2>/dev/null";
}

// The decoder record the TIFF reader builds: T4Options bit 0 makes Group 3 two-dimensional,
// and photometric is toggled for fax codings (their rows come out with 1 as white).
imgkit::tiff_fields record_of(const testsupport::TiffStrips& t) {
  imgkit::tiff_fields r;
  r.width = t.width;
  r.length = t.length;
  r.compression = t.compression == 3 && (t.t4_options & 1) ? imgkit::kCompressionG3_2d : t.compression;
  r.photometric = t.photometric == 0 ? 1 : 0;
  r.fill_order = t.fill_order;
  r.rows_per_strip = t.rows_per_strip;
  return r;
}

TEST(FaxTools, TiffStripsDecodeToTheSourcePicture) {
  TempDir dir;
  bool have_pil = run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  for (const Source& s : kSources) {
    Bilevel picture = make_picture(s.content, s.width, s.height);
    std::string pbm = dir.file("in.pbm"), tif = dir.file("in.tif"), g3 = dir.file("in.g3"),
                g4 = dir.file("in.g4"), out = dir.file("out.tif");
    write_pbm(pbm, picture);
    ASSERT_EQ(run("pnmtotiff " + pbm + " > " + tif + " 2>/dev/null"), 0);
    ASSERT_EQ(run("pbmtog3 -nofixedwidth " + pbm + " > " + g3 + " 2>/dev/null"), 0);
    ASSERT_EQ(run("convert-im6.q16 " + pbm + " group4:" + g4 + " 2>/dev/null"), 0);
    for (const TiffCase& c : kTiffCases) {
      SCOPED_TRACE(std::string(c.name) + " / " + s.name);
      if (!have_program(c.program) || (c.program[0] == '/' && !have_pil)) {
        ADD_FAILURE() << c.program << " is missing";
        continue;
      }
      std::remove(out.c_str());
      ASSERT_EQ(run(substitute(c.command, {{"%pbm", pbm}, {"%tif", tif}, {"%g3", g3}, {"%g4", g4},
                                           {"%w", std::to_string(s.width)}, {"%out", out}})), 0);
      testsupport::TiffStrips t;
      ASSERT_TRUE(testsupport::read_tiff_strips(out, &t));
      ASSERT_EQ(t.width, s.width);
      ASSERT_GE(t.length, s.height);
      imgkit::tiff_fields record = record_of(t);
      imgkit::FaxParams params;
      ASSERT_TRUE(imgkit::tiff_fax_params(record, &params)) << "compression " << record.compression;
      uint32_t per_strip = std::min(record.rows_per_strip, record.length);
      Rows rows;
      for (size_t i = 0; i < t.strips.size(); ++i) {
        uint32_t first = static_cast<uint32_t>(i) * per_strip;
        if (first >= record.length) break;
        uint32_t count = std::min(per_strip, record.length - first);
        ASSERT_EQ(decode_bytes(params, t.strips[i], first, count, &rows), 0);
      }
      EXPECT_EQ(first_mismatch(rows, picture), -1);
      for (uint32_t y = 0; y < record.length; ++y) {
        EXPECT_EQ(rows.calls[y], 1) << "row " << y;
        EXPECT_EQ(rows.lengths[y], (s.width + 31) / 32 * 4) << "row " << y;
      }
      // And the same file through the TIFF reader, which hands its strips to these decoders.
      if (t.length == s.height) {
        int handle = IMG_decompress_bitmap(out.c_str());
        ASSERT_GE(handle, 0);
        EXPECT_EQ(compare_handle(handle, picture), "");
        IMG_delete_bitmap(handle);
      }
    }
  }
}

}  // namespace
