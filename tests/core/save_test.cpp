/*
 * Saves small images whose bytes follow a known pattern and compares the result with values worked
 * out from that pattern. A test decodes an image from the fake format, saves it by handle to a
 * file or to memory, and reads the header and lines that the registered writer recorded in
 * fake::writer. That record is global and holds the latest save, so it has to be read before the
 * next one. Other tests check which refusals come before the target is touched, and how names map
 * to save codes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dib.h"
#include "core/dib_edit.h"
#include "core/save.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "core/tone.h"
#include "support/fake_format.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

// Fixture that doubles as a leak check: a test that forgets IMG_delete_bitmap or free_global fails
// in TearDown even when its own expectations hold.
class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    // The members are constructed before SetUp runs, so blocks that fake_ or dir_ may hold are
    // already in this count and do not look like leaks.
    blocks_ = plat_global_live_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(slot_table_count(), 0);
    EXPECT_EQ(tracked_count(), 0);
    EXPECT_EQ(plat_global_live_blocks(), blocks_);
  }
  // A handle decoded from the fake format: line y, byte x holds y * 16 + x (mod 256).
  int image(int width, int height, int bits, std::vector<uint8_t> palette = {}) {
    uint32_t stride = row_size(width, bits);
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(stride));
    for (int y = 0; y < height; ++y)
      for (uint32_t x = 0; x < stride; ++x) rows[y][x] = static_cast<uint8_t>(y * 16 + x);
    auto file = fake::make_file(width, height, bits, palette, rows);
    return IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  }
  long blocks_ = 0;
  fake::Registration fake_;
  testsupport::TempDir dir_;
};

std::vector<uint8_t> grey_palette() {
  std::vector<uint8_t> p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return p;
}

// No entry is a grey, since i never equals 255 - i for a whole i; entry 0 is 0, 255, 0. That sets
// it apart from grey_palette in the brightness cases.
std::vector<uint8_t> colour_palette() {
  std::vector<uint8_t> p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
  return p;
}

TEST_F(Save, CropRectangleChoosesSizeAndFirstLine) {
  int h = image(200, 100, 8, grey_palette());
  IMG_set_croprect(h, 10, 20, 100, 50);
  std::string path = dir_.file("out.wpg");
  EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), -1), 0);
  EXPECT_EQ(fake::writer.header.bmi.biWidth, 100);
  EXPECT_EQ(fake::writer.header.bmi.biHeight, 50);
  EXPECT_EQ(fake::writer.header.bmi.biSizeImage, 200u * 100) << "the full image's size stays";
  ASSERT_EQ(fake::writer.lines.size(), 50u);
  EXPECT_EQ(fake::writer.lines[0][0], static_cast<uint8_t>(20 * 16 + 10)) << "top line is image line 20";
  EXPECT_EQ(fake::writer.lines[49][0], static_cast<uint8_t>(69 * 16 + 10));
  IMG_delete_bitmap(h);
}

TEST_F(Save, PackedCropsStartAtTheNextByteBoundary) {
  struct Case {
    int bits, x;
    uint8_t first_byte;  // of fetched line 0, whose DIB bytes are 0, 1, 2, ...
  };
  // The expected byte is x * bits / 8 rounded up: x 3 at 1 bit gives byte 1, x 9 gives byte 2, and
  // x 3 at 4 bits is 12 bits in, also byte 2. At 24 bits a pixel starts on a byte, so x 2 gives
  // exactly 6.
  for (Case c : {Case{1, 3, 1}, Case{1, 8, 1}, Case{1, 9, 2}, Case{4, 3, 2}, Case{4, 2, 1}, Case{24, 2, 6}}) {
    int h = image(64, 4, c.bits);
    IMG_set_croprect(h, c.x, 0, 16, 4);
    void* target = testsupport::global_copy(std::vector<uint8_t>(4096));
    EXPECT_GT(IMG_save_bitmap_mem(h, target, IMG_TYPE_WPG), 0);
    EXPECT_EQ(fake::writer.lines[0][0], c.first_byte) << c.bits << " bits, x " << c.x;
    testsupport::free_global(target);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Save, FetchNeverReadsOutsideTheRow) {
  int h = image(16, 2, 8);  // rows of 16 bytes
  BitmapSlot* s = slot_get(h);
  {
  SlotDib dib(h);
  // The 12 is the byte in the row where fetched lines start, so 4 of the row's 16 bytes are left
  // for a request of 32.
  FetchContext ctx{dib.dib().rows, h, s->height, s->row_size, 12, 0, nullptr};
  std::vector<uint8_t> buf(32, 0xEE);
  EXPECT_EQ(library_fetch(&ctx, buf.data(), 0, 32), 0);
  EXPECT_EQ(buf[0], 12);
  EXPECT_EQ(buf[3], 15);
  // Row 1 starts with 16, so reading on into the next row would leave 16 here.
  EXPECT_EQ(buf[4], 0) << "beyond the row: zeros, not the next row";
  EXPECT_EQ(library_fetch(&ctx, buf.data(), 5, 8), 0) << "a line below the image";
  EXPECT_EQ(buf[0], 0);
  }
  IMG_delete_bitmap(h);
}

TEST_F(Save, MemoryAndFileSavesAgree) {
  int h = image(33, 9, 24);
  std::string path = dir_.file("a.wpg");
  EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_WPG), 0);
  auto on_disk = testsupport::read_file(path);
  std::vector<uint8_t> zeros(8192);
  void* target = testsupport::global_copy(zeros);
  // A file save reports success as 0, while a memory save returns the number of bytes written, so
  // its result can be checked against the file's size.
  int n = IMG_save_bitmap_mem(h, target, IMG_TYPE_WPG);
  EXPECT_EQ(n, static_cast<int>(on_disk.size()));
  EXPECT_EQ(std::memcmp(target, on_disk.data(), on_disk.size()), 0);
  testsupport::free_global(target);
  // The length-bounded target stops at its end: the writer sees a short write.
  std::vector<uint8_t> small(50);
  // A row of 33 pixels at 24 bits is 99 bytes, padded to 100, so 50 bytes cannot hold even one
  // line.
  EXPECT_EQ(IMG_save_bitmap_mem_len(h, small.data(), 50, IMG_TYPE_WPG), IMG_ERR_WRITE);
  IMG_delete_bitmap(h);
}

// A save applies the tone setting either to the palette or to the pixel bytes, not to both. For
// 8-bit grey images the target decides: pixels are mapped for a file, the palette for memory.
TEST_F(Save, BrightnessMapsPalettesOrBytesButNeverPackedPixels) {
  struct Case {
    const char* name;
    int bits;
    std::vector<uint8_t> palette;
    bool memory;
    bool pixels_change;  // else the palette changes
  };
  const Case cases[] = {
      {"8-bit colour", 8, colour_palette(), false, false},
      {"8-bit grey to file", 8, grey_palette(), false, true},
      {"8-bit grey to memory", 8, grey_palette(), true, false},
      {"4-bit grey", 4, grey_palette(), false, false},
      {"1-bit", 1, grey_palette(), false, false},
      {"24-bit", 24, {}, false, true},
  };
  for (const Case& c : cases) {
    int h = image(8, 2, c.bits, c.palette);
    std::vector<uint8_t> before(1024);
    IMGLOW_get_palette(h, before.data());
    // Contrast comes first here and brightness second, the reverse of the order tone_table_build
    // takes below.
    EXPECT_EQ(IMG_set_lut(h, 30, 20), 0);
    uint32_t gamma = slot_get(h)->gamma;
    if (c.memory) {
      void* target = testsupport::global_copy(std::vector<uint8_t>(4096));
      EXPECT_GT(IMG_save_bitmap_mem(h, target, IMG_TYPE_WPG), 0);
      testsupport::free_global(target);
    } else {
      EXPECT_EQ(IMG_save_bitmap(h, dir_.file("b.wpg").c_str(), IMG_TYPE_WPG), 0);
    }
    EXPECT_EQ(slot_get(h)->gamma, gamma) << "gamma restored";
    uint32_t pal = palette_bytes(c.bits);
    bool palette_changed = std::memcmp(fake::writer.header.palette, before.data(), pal) != 0;
    bool pixels_changed = false;
    for (int y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < row_size(8, c.bits); ++x) pixels_changed |= fake::writer.lines[y][x] != uint8_t(y * 16 + x);
    EXPECT_EQ(pixels_changed, c.pixels_change) << c.name;
    EXPECT_EQ(palette_changed, !c.pixels_change && c.bits != 24) << c.name;
    // Every byte of what is mapped goes through the table, and nothing else changes.
    uint8_t table[256];
    tone_table_build(0, 20, 30, table);  // brightness 20, contrast 30, no gamma
    const auto* saved_palette = reinterpret_cast<const uint8_t*>(fake::writer.header.palette);
    for (uint32_t i = 0; i < pal; ++i)
      ASSERT_EQ(saved_palette[i], c.pixels_change ? before[i] : table[before[i]]) << c.name << " palette byte " << i;
    uint32_t stride = row_size(8, c.bits);
    ASSERT_EQ(fake::writer.lines.size(), 2u);
    for (int y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < stride; ++x) {
        uint8_t stored = static_cast<uint8_t>(y * 16 + x);
        ASSERT_EQ(fake::writer.lines[y][x], c.pixels_change ? table[stored] : stored) << c.name << " " << y << "," << x;
      }
    IMG_delete_bitmap(h);
  }
}

TEST_F(Save, UnknownCodesNeverTouchTheFile) {
  int h = image(4, 4, 8);
  std::string keep = dir_.file("keep.xyz");
  testsupport::write_file(keep, {1, 2, 3});
  EXPECT_EQ(IMG_save_bitmap(h, keep.c_str(), -1), IMG_ERR_FORMAT);
  EXPECT_EQ(testsupport::read_file(keep), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(IMG_save_bitmap(h, keep.c_str(), 99), IMG_ERR_FORMAT);
  EXPECT_EQ(testsupport::read_file(keep), (std::vector<uint8_t>{1, 2, 3}));
  struct stat st;
  // Names shorter than a three-letter ending are refused as well, and the stat below shows that no
  // file was created in the working directory under the first of them.
  for (const char* name : {"ab", "x", ""}) EXPECT_EQ(IMG_save_bitmap(h, name, -1), IMG_ERR_FORMAT) << name;
  EXPECT_NE(stat("ab", &st), 0);
  EXPECT_EQ(IMG_save_bitmap(99, keep.c_str(), 1), IMG_ERR_HANDLE);
  EXPECT_EQ(IMG_save_bitmap(h, "/nonexistent-dir/x.wpg", -1), IMG_ERR_CREATE);
  // The header pointer has four bytes behind it and the fetch context is null, so code 99 has to
  // be refused before either is read.
  int32_t w = 0;
  void* mem = testsupport::global_copy(std::vector<uint8_t>(64));
  EXPECT_EQ(IMGLOW_save_bitmap_mem(mem, reinterpret_cast<IMG_BITMAPINFOHEADER*>(&w), 99, library_fetch, nullptr),
            IMG_ERR_FORMAT);
  testsupport::free_global(mem);
  IMG_delete_bitmap(h);
}

TEST_F(Save, NullMemoryTargetsAreRefused) {
  int h = image(4, 4, 8);
  EXPECT_EQ(IMG_save_bitmap_mem(h, nullptr, IMG_TYPE_WPG), IMG_ERR_OPEN);
  EXPECT_EQ(IMG_save_bitmap_mem(h + 1, nullptr, IMG_TYPE_WPG), IMG_ERR_HANDLE) << "the handle is checked first";
  IMG_IMAGEHEADER header;
  IMGLOW_get_bitmap_header(h, &header);
  FetchContext ctx{};
  EXPECT_EQ(IMGLOW_save_bitmap_mem(nullptr, &header.bmi, IMG_TYPE_WPG, library_fetch, &ctx), IMG_ERR_OPEN);
  IMG_delete_bitmap(h);
}

TEST_F(Save, SavesThatCannotHappenNeverTouchTheFile) {
  // A depth the format cannot hold, and a handle without an image, are refused before the
  // file is opened: an existing file keeps its bytes.
  int full = image(4, 4, 24);
  // slot_alloc gives a valid handle with no image in it, so the save gets past the handle check
  // and fails with IMG_ERR_MEMORY instead.
  int empty = slot_alloc();
  struct Case {
    const char* what;
    int handle, code, result;
  } cases[] = {
      {"run-length bitmap of 24 bits", full, IMG_TYPE_BMP_RLE, IMG_ERR_DEPTH},
      {"no image", empty, IMG_TYPE_BMP, IMG_ERR_MEMORY},
  };
  std::string keep = dir_.file("keep.bmp");
  for (const Case& c : cases) {
    testsupport::write_file(keep, {1, 2, 3});
    EXPECT_EQ(IMG_save_bitmap(c.handle, keep.c_str(), c.code), c.result) << c.what;
    EXPECT_EQ(testsupport::read_file(keep), (std::vector<uint8_t>{1, 2, 3})) << c.what;
  }
  // What the format takes is written as before.
  EXPECT_EQ(IMG_save_bitmap(full, keep.c_str(), IMG_TYPE_BMP), 0);
  EXPECT_GT(testsupport::read_file(keep).size(), 3u);
  slot_free(empty);
  IMG_delete_bitmap(full);
}

int g_fetch_status;
// Returns -42 on its second call and 0 otherwise. The total of 6 is the height of the image in the
// test below, so a save of another height would fail here.
int stop_second(int32_t, int32_t total) {
  EXPECT_EQ(total, 6);
  return ++g_fetch_status == 2 ? -42 : 0;
}

TEST_F(Save, StatusCallbackAbortsTheWriter) {
  int h = image(4, 6, 8);
  g_fetch_status = 0;
  IMG_set_statusbar(0, stop_second, 1);
  EXPECT_EQ(IMG_save_bitmap(h, dir_.file("c.wpg").c_str(), IMG_TYPE_WPG), -42);
  IMG_set_statusbar(0, nullptr, 0);
  IMG_delete_bitmap(h);
}

TEST(SaveCodes, EndingsAndAppendingCodes) {
  struct Case {
    const char* name;
    int code;
  };
  // Case does not matter, and a bare tif gives 0 without a dot. The longer ending differs: f.tiff
  // gives 0, but the bare name tiff is judged by its last three letters, iff, and gives 26.
  const Case cases[] = {{"a.tif", 0},   {"A.TIF", 0},  {"x.Bmp", 1},   {"photo.jpg", 13}, {"f.imt", 42},
                        {"f.iff", 26},  {"f.btr", 29}, {"f.tiff", 0}, {"f.iff", 26}, {"g.TIFF", 0}, {"tiff", 26}, {"f.png", 44}, {"f.pgm", 46},     {"if", -1},
                        {"", -1},       {"tif", 0}};
  for (const Case& c : cases) EXPECT_EQ(save_code_for_name(c.name), c.code) << c.name;
  for (int code : {0, 7, 8, 9, 10, 11, 16, 40}) EXPECT_TRUE(save_code_appends(code)) << code;
  for (int code : {1, 2, 12, 13, 17}) EXPECT_FALSE(save_code_appends(code)) << code;
  for (int code : {17, 19, 21, 22, 23, 24, 28, 30, 31, 38, 39, 43, -1}) EXPECT_FALSE(save_code_known(code)) << code;
}

TEST(BitmapName, StoredTruncatedAndReadBack) {
  settings_reset();
  // Sized for the longest results, 199 and 39 characters plus a terminator. Longer text is cut to
  // these lengths between set and get, which matters because IMGLOW_get_bitmap_name is given no
  // buffer sizes.
  char name[200], date[40];
  IMGLOW_get_bitmap_name(name, date);
  EXPECT_EQ(std::strlen(name), 38u);
  EXPECT_STREQ(date, "11-24-1992");
  IMGLOW_set_bitmap_name("scan", "2026-12-23");
  IMGLOW_get_bitmap_name(name, date);
  EXPECT_STREQ(name, "scan");
  EXPECT_STREQ(date, "2026-12-23");
  std::string long_name(500, 'n'), long_date(90, 'd');
  IMGLOW_set_bitmap_name(long_name.c_str(), long_date.c_str());
  IMGLOW_get_bitmap_name(name, date);
  EXPECT_EQ(std::string(name), std::string(199, 'n'));
  EXPECT_EQ(std::string(date), std::string(39, 'd'));
  // The name and date persist between calls, so the defaults are restored for tests that run later
  // in this process.
  settings_reset();
}

}  // namespace
