// The fax decoders against independent encoders: raw streams from netpbm and ImageMagick
// through IMG_decompress_fax, TIFF strips from libtiff's tools and PIL through the decoders the
// TIFF reader will call. Every case must reproduce the source picture bit for bit.
#include <gtest/gtest.h>

#include "fax_test_util.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/test_support.h"
#include "support/tiff_strips.h"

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

}  // namespace
