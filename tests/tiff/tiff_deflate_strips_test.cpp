// Deflate saves in strips of bounded size: the layout the directory declares, libtiff's tools
// reading every strip back exactly, and a save and a read of an image far larger than a strip
// that fit in a few megabytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/address_limit.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

uint32_t u16(const std::vector<uint8_t>& f, size_t at) { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : 0; }
uint32_t u32(const std::vector<uint8_t>& f, size_t at) { return at + 4 <= f.size() ? u16(f, at) | u16(f, at + 2) << 16 : 0; }

// The first directory's RowsPerStrip, and its strips as the offset and byte count arrays
// give them, read straight from a little-endian file.
struct StripLayout {
  uint32_t rows_per_strip = 0;
  std::vector<uint32_t> offsets, counts;
};
StripLayout layout_of(const std::vector<uint8_t>& f) {
  StripLayout l;
  const uint32_t ifd = u32(f, 4), n = u16(f, ifd);
  auto values = [&](size_t entry) {
    std::vector<uint32_t> v;
    const uint32_t type = u16(f, entry + 2), count = u32(f, entry + 4);
    const size_t at = count == 1 ? entry + 8 : u32(f, entry + 8);
    for (uint32_t k = 0; k < count && k < (1u << 20); ++k) v.push_back(type == 3 ? u16(f, at + 2 * k) : u32(f, at + 4 * k));
    return v;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t{i};
    const uint32_t tag = u16(f, e);
    if (tag == 273) l.offsets = values(e);
    if (tag == 278 && !values(e).empty()) l.rows_per_strip = values(e)[0];
    if (tag == 279) l.counts = values(e);
  }
  return l;
}

// Rows per strip follow the bytes a row stores (about 1 MiB of them a strip, one row when a
// row is larger); the strips lie end to end after their arrays, each a whole zlib stream, and
// tiffinfo, tiffcp and tifftopnm read every one back to the image exactly.
TEST(TiffDeflateStrips, StripsOfBoundedSizeReadBackExactlyInLibtiffsTools) {
  if (!conformance::have_tools("tifftopnm tiffinfo tiffcp")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  struct Case {
    const char* name;
    int width, height, bits;
    uint32_t rows_per_strip, strips;
  } cases[] = {
      {"small 24-bit: one strip", 37, 23, 24, 23, 1},
      {"24-bit, the last strip shorter", 1000, 1000, 24, 349, 3},
      {"8-bit grey, the last strip full", 1024, 2048, 8, 1024, 2},
      {"8-bit palette, no predictor", 2000, 1100, 8, 524, 3},
      {"4-bit palette", 4096, 1100, 4, 512, 3},
      {"1-bit", 8192, 2500, 1, 1024, 3},
      {"a 24-bit row larger than a strip: a row a strip", 400000, 3, 24, 1, 3},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(c.width, c.height, c.bits);
    const bool grey = c.bits == 1 || std::strstr(c.name, "grey") != nullptr;
    if (c.bits < 24) {
      const int levels = 1 << c.bits;
      for (int i = 0; i < levels; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (levels - 1));
        dib.set_palette(i, v, grey ? v : static_cast<uint8_t>(255 - v), grey ? v : static_cast<uint8_t>(v / 2));
      }
    }
    // Noise over a gradient: every strip differs, and a strip mixed up with another shows.
    uint32_t seed = 5;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t v = static_cast<uint32_t>(x / 3 + y * 5) + (seed >> 28);
        dib.set(x, y, c.bits == 24 ? (v * 0x010307u ^ seed >> 8) & 0xFFFFFF : v % (1u << c.bits));
      }
    }
    const int h = dib.make_handle();
    ASSERT_GE(h, 0);
    const std::string tif = dir.file("strips.tif"), info = dir.file("info.txt");
    std::remove(tif.c_str());  // a save into an existing TIFF adds a page
    ASSERT_EQ(IMG_save_bitmap(h, tif.c_str(), IMG_TYPE_TIFF_DEFLATE), 0);
    Picture shown, theirs;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);

    const std::vector<uint8_t> file = testsupport::read_file(tif);
    const StripLayout l = layout_of(file);
    EXPECT_EQ(l.rows_per_strip, c.rows_per_strip);
    ASSERT_EQ(l.offsets.size(), c.strips);
    ASSERT_EQ(l.counts.size(), c.strips);
    for (uint32_t k = 0; k + 1 < c.strips; ++k) EXPECT_EQ(l.offsets[k] + l.counts[k], l.offsets[k + 1]) << "strip " << k;
    EXPECT_EQ(uint64_t{l.offsets.back()} + l.counts.back(), file.size());
    for (uint32_t k = 0; k < c.strips; ++k) {
      ASSERT_LT(l.offsets[k] + 1, file.size());
      EXPECT_EQ(file[l.offsets[k]] & 0x0F, 8) << "strip " << k << " does not start a zlib stream";
    }

    // tiffinfo -D decodes every strip and complains of any it cannot.
    ASSERT_EQ(testsupport::run("tiffinfo -D '" + tif + "' > /dev/null 2> '" + info + "'"), 0);
    const std::vector<uint8_t> complaints = testsupport::read_file(info);
    EXPECT_TRUE(complaints.empty()) << std::string(complaints.begin(), complaints.end());
    ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} > {out} 2>/dev/null", tif, &theirs));
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "tifftopnm"));
    ASSERT_TRUE(conformance::tool_decode("tiffcp -c none {in} {out}.tif && tifftopnm {out}.tif > {out} 2>/dev/null", tif, &theirs));
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "tiffcp"));
    ASSERT_GE(conformance::imgkit_decode(tif, &theirs), 0);
    EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "imgkit"));
  }
}

// A page of several strips added to an existing file: its strip offsets count from the file's
// start like the first page's, and both pages read back in libtiff's tools.
TEST(TiffDeflateStrips, APageOfSeveralStripsAddedToAFileReadsBack) {
  if (!conformance::have_tools("tifftopnm tiffinfo tiffcp")) GTEST_SKIP() << "libtiff's tools or netpbm are missing";
  testsupport::TempDir dir;
  const std::string tif = dir.file("pages.tif"), info = dir.file("info.txt");
  Picture shown[2];
  for (int page = 0; page < 2; ++page) {
    testsupport::TestDib dib(700 + 300 * page, 900, 24);
    for (int y = 0; y < dib.height(); ++y) {
      for (int x = 0; x < dib.width(); ++x) dib.set(x, y, static_cast<uint32_t>(x * 3 + y * 11 + page * 77) * 0x010101u ^ (x * y));
    }
    const int h = dib.make_handle();
    ASSERT_GE(h, 0);
    ASSERT_EQ(IMG_save_bitmap(h, tif.c_str(), IMG_TYPE_TIFF_DEFLATE), 0);
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown[page]));
    IMG_delete_bitmap(h);
  }
  ASSERT_EQ(testsupport::run("tiffinfo -D '" + tif + "' > '" + info + "' 2>&1"), 0);
  const std::vector<uint8_t> text = testsupport::read_file(info);
  const std::string listing(text.begin(), text.end());
  EXPECT_EQ(listing.find("Error"), std::string::npos) << listing;
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    Picture theirs;
    ASSERT_TRUE(conformance::tool_decode("tiffcp -c none {in}," + std::to_string(page) + " {out}.tif && tifftopnm {out}.tif > {out} 2>/dev/null",
                                         tif, &theirs));
    EXPECT_TRUE(conformance::same_within(shown[page], theirs, 0, "tiffcp"));
  }
}

// A 6000 x 4000 photograph-sized picture made row by row: its 72 MB of rows never exist at once.
constexpr int kWidth = 6000, kHeight = 4000;
uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>(x * (c + 1) / 7 + y / 3 + ((x ^ y) & 3)); }

int fetch_made_row(void*, uint8_t* buffer, int line, int bytes) {
  for (int x = 0; x < kWidth && 3 * x + 2 < bytes; ++x) {
    for (int c = 0; c < 3; ++c) buffer[3 * x + c] = sample(x, line, c);
  }
  return 0;
}

struct RowCheck {
  int rows = 0;
  bool same = true;
};
int accept_header(IMG_BITMAPINFOHEADER* header, void*) {
  return header->biWidth == kWidth && header->biHeight == kHeight && header->biBitCount == 24 ? 0 : -102;
}
int check_row(uint8_t* line, void* user, int line_number, int bytes) {
  auto* check = static_cast<RowCheck*>(user);
  if (bytes < 3 * kWidth) return check->same = false, -1;
  for (int x = 0; x < kWidth && check->same; ++x) {
    for (int c = 0; c < 3; ++c) check->same = check->same && line[3 * x + c] == sample(x, line_number, c);
  }
  ++check->rows;
  return 0;
}

// The save holds one strip's rows and the read inflates one strip at a time: both fit in far
// less than the image.
TEST(TiffDeflateStrips, ALargeImageSavesAndReadsInAFewMegabytes) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  constexpr uint64_t kRoom = uint64_t{16} << 20;  // under a quarter of the image's rows
  testsupport::TempDir dir;
  const std::string tif = dir.file("large.tif");
  const testsupport::ChildResult saved = testsupport::run_limited(kRoom, [&] {
    IMG_IMAGEHEADER header{};
    header.bmi.biSize = 40;
    header.bmi.biWidth = kWidth;
    header.bmi.biHeight = kHeight;
    header.bmi.biPlanes = 1;
    header.bmi.biBitCount = 24;
    const int fd = plat_file_open(tif.c_str(), PLAT_OF_CREATE);
    if (fd < 0) return -100;
    const int r = IMGLOW_save_bitmap(fd, &header.bmi, IMG_TYPE_TIFF_DEFLATE, fetch_made_row, nullptr);
    plat_file_close(fd);
    return r < 0 ? r : 0;
  });
  ASSERT_TRUE(saved.returned) << saved.how;
  ASSERT_EQ(saved.code, 0);
  const testsupport::ChildResult read = testsupport::run_limited(kRoom, [&] {
    RowCheck check;
    const int fd = plat_file_open(tif.c_str(), PLAT_OF_READ);
    if (fd < 0) return -100;
    const int r = IMGLOW_decompress_bitmap(fd, 0, 0, check_row, &check, accept_header);
    plat_file_close(fd);
    if (r < 0) return r;
    return check.same && check.rows == kHeight ? 0 : -101;
  });
  ASSERT_TRUE(read.returned) << read.how;
  EXPECT_EQ(read.code, 0);
}

}  // namespace
