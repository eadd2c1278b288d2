// Icons: directories of any entry size (256 stored as 0), every entry a page, PNG entries,
// 32-bit entries with and without alpha, 1-bit palettes of (white, black), and the writer's
// sizes; against ImageMagick's icons and its reading of ours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Picture;

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// One entry's image: a DIB of `bits` with its palette (BGRA), rows bottom-up, then an AND mask
// of zeros; or the bytes of a PNG.
struct Entry {
  int size = 16;  // square
  int bits = 24;
  Bytes palette;  // 4 bytes an entry
  Bytes rows;     // bottom-up, padded to 4 bytes
  Bytes png;      // instead of a DIB
};

Bytes entry_image(const Entry& e) {
  if (!e.png.empty()) return e.png;
  Bytes b(40, 0);
  put32(b, 0, 40);
  put32(b, 4, uint32_t(e.size));
  put32(b, 8, uint32_t(2 * e.size));
  put16(b, 12, 1);
  put16(b, 14, uint32_t(e.bits));
  b.insert(b.end(), e.palette.begin(), e.palette.end());
  b.insert(b.end(), e.rows.begin(), e.rows.end());
  b.insert(b.end(), size_t((e.size + 31) / 32 * 4) * size_t(e.size), 0);
  return b;
}

Bytes icon_file(const std::vector<Entry>& entries) {
  Bytes file(6 + 16 * entries.size(), 0);
  put16(file, 2, 1);
  put16(file, 4, uint32_t(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) {
    Bytes image = entry_image(entries[k]);
    size_t e = 6 + 16 * k;
    file[e] = file[e + 1] = uint8_t(entries[k].size & 0xFF);
    put16(file, e + 4, 1);
    put16(file, e + 6, uint32_t(entries[k].bits));
    put32(file, e + 8, uint32_t(image.size()));
    put32(file, e + 12, uint32_t(file.size()));
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

// A 32-bit entry: every pixel (B, G, R) = (x, y, 100) with alpha a.
Entry bgra_entry(int size, uint8_t a) {
  Entry e;
  e.size = size;
  e.bits = 32;
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) e.rows.insert(e.rows.end(), {uint8_t(x), uint8_t(y), 100, a});
  }
  return e;
}

bool decode_page(const Bytes& file, int page, Picture* out, int* bits = nullptr) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), uint32_t(file.size()), page);
  if (h < 0) return false;
  if (bits) {
    IMG_IMAGEHEADER header{};
    IMGLOW_get_bitmap_header(h, &header);
    *bits = header.bmi.biBitCount;
  }
  bool ok = testsupport::picture_of_handle(h, out);
  IMG_delete_bitmap(h);
  return ok;
}

uint32_t rgb_at(const Picture& p, int x, int y) {
  const uint8_t* q = &p.pixels[3 * (size_t(y) * size_t(p.width) + size_t(x))];
  return uint32_t(q[0] << 16 | q[1] << 8 | q[2]);
}

TEST(Icon, EveryEntryIsAPageWhateverItsSize) {
  // 48 pixels, 1 bit with white first; 256 pixels (size byte 0), 24 bits; 32 bits whose alpha
  // is all 0 (opaque) and with alpha 128 (over white); a PNG entry.
  Entry one;
  one.size = 48;
  one.bits = 1;
  one.palette = {255, 255, 255, 0, 0, 0, 0, 0};  // white, black
  for (int y = 47; y >= 0; --y) {
    Bytes row(8, 0);
    for (int x = 0; x < 48; ++x) {
      if ((x + y) % 2) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));  // index 1: black
    }
    one.rows.insert(one.rows.end(), row.begin(), row.end());
  }
  Entry big;
  big.size = 256;
  for (int y = 255; y >= 0; --y) {
    for (int x = 0; x < 256; ++x) big.rows.insert(big.rows.end(), {uint8_t(x), 0, uint8_t(y)});
  }
  testsupport::TestDib png_source(20, 20, 24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) png_source.set(x, y, testsupport::rgb(10 * x, 200, 10 * y));
  int source = png_source.make_handle();
  ASSERT_GE(source, 0);
  Bytes png(100000);
  void* block = testsupport::global_copy(png);
  int n = IMG_save_bitmap_mem(source, block, IMG_TYPE_PNG);
  IMG_delete_bitmap(source);
  ASSERT_GT(n, 0);
  Entry png_entry;
  png_entry.size = 20;
  png_entry.png.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + n);
  testsupport::free_global(block);

  Bytes file = icon_file({one, big, bgra_entry(16, 0), bgra_entry(16, 128), png_entry});
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), uint32_t(file.size())), IMG_TYPE_ICO);
  EXPECT_EQ(IMGLOW_get_pages_mem_len(file.data(), uint32_t(file.size())), 5);

  Picture p;
  int bits = 0;
  ASSERT_TRUE(decode_page(file, 0, &p, &bits));
  EXPECT_EQ(p.width, 48);
  EXPECT_EQ(bits, 1);
  // Index 1 is black whatever order the palette names its colours in.
  EXPECT_EQ(rgb_at(p, 1, 0), 0x000000u);
  EXPECT_EQ(rgb_at(p, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(rgb_at(p, 2, 5), 0x000000u);

  ASSERT_TRUE(decode_page(file, 1, &p));
  EXPECT_EQ(p.width, 256);
  EXPECT_EQ(p.height, 256);
  EXPECT_EQ(rgb_at(p, 200, 7), uint32_t(7 << 16 | 200));

  ASSERT_TRUE(decode_page(file, 2, &p));
  EXPECT_EQ(rgb_at(p, 5, 9), uint32_t(100 << 16 | 9 << 8 | 5)) << "alpha all 0 is opaque";
  ASSERT_TRUE(decode_page(file, 3, &p));
  const uint32_t r = (100 * 128 + 255 * 127 + 127) / 255, g = (9 * 128 + 255 * 127 + 127) / 255,
                 b = (5 * 128 + 255 * 127 + 127) / 255;
  EXPECT_EQ(rgb_at(p, 5, 9), r << 16 | g << 8 | b) << "alpha 128 over white";

  ASSERT_TRUE(decode_page(file, 4, &p));
  EXPECT_EQ(p.width, 20);
  EXPECT_EQ(rgb_at(p, 3, 4), uint32_t(30 << 16 | 200 << 8 | 40));

  EXPECT_EQ(IMG_decompress_bitmap_mem_len(file.data(), uint32_t(file.size()), 5), IMG_ERR_PAGE);

  // Cut short or read a few bytes at a time, an icon of each kind of entry gives a code or its
  // picture (a multi-entry file cut after an entry still holds that entry whole).
  int k = 0;
  for (const Entry& e : {one, bgra_entry(16, 128), png_entry}) {
    SCOPED_TRACE(k++);
    Bytes single = icon_file({e});
    // The AND mask is not read: without it the file still holds the whole picture, and every
    // cut of what remains loses pixels.
    if (e.png.empty()) single.resize(single.size() - size_t((e.size + 31) / 32 * 4) * size_t(e.size));
    // The PNG entry fills what a cut stream lacks, as the PNG reader does.
    EXPECT_TRUE(testsupport::truncation_sweep(single, !e.png.empty()));
    EXPECT_TRUE(testsupport::slices_match_whole(single));
  }
  EXPECT_TRUE(testsupport::slices_match_whole(file, 4));
}

TEST(Icon, ADirectoryClaimingMoreEntriesThanTheFileHoldsCountsWhatFits) {
  Bytes file = icon_file({bgra_entry(16, 0)});
  put16(file, 4, 60000);  // far more than fit
  const int pages = IMGLOW_get_pages_mem_len(file.data(), uint32_t(file.size()));
  EXPECT_GE(pages, 1);
  EXPECT_LE(pages, int(file.size() / 16));
  for (int page = 0; page < pages; ++page) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), uint32_t(file.size()), page);
    if (h >= 0) IMG_delete_bitmap(h);
  }
  // Cut anywhere, the file gives a code, never a crash.
  for (size_t n = 0; n < file.size(); n += 7) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), uint32_t(n), 0);
    if (h >= 0) IMG_delete_bitmap(h);
  }
}

TEST(Icon, ImageMagickIconsOfSeveralSizesDecodePageByPage) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  std::string ppm = dir.file("in.ppm"), ico = dir.file("multi.ico");
  ASSERT_TRUE(conformance::write_ppm(ppm, conformance::make_picture(64, 64, 0)));
  // ImageMagick stores the 256-pixel entry as PNG.
  conformance::run_tool("{im} {in} -define icon:auto-resize=256,48,32,16 ico:{out}", ppm, ico);
  Bytes file = testsupport::read_file(ico);
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(IMGLOW_get_pages(ico.c_str()), 4);
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    Picture ours, theirs;
    ASSERT_TRUE(decode_page(file, page, &ours));
    ASSERT_TRUE(conformance::tool_decode("{im} '{in}[" + std::to_string(page) + "]' -background white -flatten -depth 8 ppm:{out}",
                                         ico, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 1, "ImageMagick"));
  }
}

TEST(Icon, WrittenSizesIncludeFortyEightAndTwoHundredFiftySix) {
  testsupport::TempDir dir;
  for (int size : {16, 32, 48, 64, 256}) {
    SCOPED_TRACE(size);
    testsupport::TestDib dib(size, size, 4);
    for (int i = 0; i < 16; ++i) dib.set_palette(i, uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) dib.set(x, y, uint32_t((x / 3 + y / 2) % 16));
    int h = dib.make_handle();
    ASSERT_GE(h, 0);
    std::string path = dir.file("out" + std::to_string(size) + ".ico");
    ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_ICO), 0);
    Picture shown, back;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &shown));
    IMG_delete_bitmap(h);
    ASSERT_GE(conformance::imgkit_decode(path, &back), 0);
    EXPECT_TRUE(conformance::same_within(shown, back, 0, "our own read-back"));
    if (conformance::have_tools("{im}")) {
      Picture theirs;
      ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", path, &theirs));
      EXPECT_TRUE(conformance::same_within(shown, theirs, 0, "ImageMagick"));
    }
  }
  // Sizes a directory entry cannot name as written, refused before the file is touched.
  testsupport::TestDib odd(40, 40, 4);
  int h = odd.make_handle();
  std::string keep = dir.file("keep.ico");
  testsupport::write_file(keep, {1, 2, 3});
  EXPECT_EQ(IMG_save_bitmap(h, keep.c_str(), IMG_TYPE_ICO), IMG_ERR_FORMAT);
  EXPECT_EQ(testsupport::read_file(keep), (Bytes{1, 2, 3}));
  IMG_delete_bitmap(h);
}

}  // namespace
