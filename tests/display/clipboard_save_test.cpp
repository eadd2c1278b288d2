// Saving the clipboard's picture: byte-exact files from clipboard DIBs, device bitmaps of each
// depth, hostile DIBs, the clipboard's state after every path, and files that cannot be made.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/leak_check.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/conformance.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

using testsupport::Picture;
using testsupport::read_file;
using testsupport::rgb;
using testsupport::TempDir;
using testsupport::TestDib;

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Bytes 0, 1, 2, ... different in every position, so that a row taken from the wrong place
// shows.
std::vector<uint8_t> counting(size_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

// A clipboard DIB as another program might leave it: a header of header_size bytes (the first
// 40 as a bitmap info header, the rest zero), masks, table and rows as stored.
struct ClipDib {
  uint32_t header_size = 40;
  int32_t width = 1, height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0, used = 0;
  std::vector<uint8_t> masks, table, rows;

  std::vector<uint8_t> bytes() const {
    // Header sizes that no block could hold are only claimed.
    std::vector<uint8_t> b(header_size >= 40 && header_size <= 124 ? header_size : 40, 0);
    put32(b, 0, header_size);
    put32(b, 4, static_cast<uint32_t>(width));
    put32(b, 8, static_cast<uint32_t>(height));
    put16(b, 12, 1);
    put16(b, 14, bits);
    put32(b, 16, compression);
    put32(b, 20, 0xDEADBEEF);  // an image size no one should trust
    put32(b, 24, 2835);
    put32(b, 28, 3780);
    put32(b, 32, used);
    put32(b, 36, 0x7777);
    if (!masks.empty()) {
      if (header_size >= 52 && header_size <= 124) {
        std::copy(masks.begin(), masks.end(), b.begin() + 40);
      } else {
        b.insert(b.end(), masks.begin(), masks.end());
      }
    }
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
  }
};

// The file a clipboard picture should give, from the format's own layout: file header, a
// 40-byte info header, masks, the full table, the rows bottom-up.
std::vector<uint8_t> bmp_file(int32_t width, int32_t height, int bits, uint32_t compression, int32_t x_ppm,
                              int32_t y_ppm, const std::vector<uint8_t>& masks, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& rows) {
  size_t offset = 54 + masks.size() + table.size();
  std::vector<uint8_t> f(offset, 0);
  f[0] = 'B', f[1] = 'M';
  put32(f, 2, static_cast<uint32_t>(offset + rows.size()));
  put32(f, 10, static_cast<uint32_t>(offset));
  put32(f, 14, 40);
  put32(f, 18, static_cast<uint32_t>(width));
  put32(f, 22, static_cast<uint32_t>(height));
  put16(f, 26, 1);
  put16(f, 28, static_cast<uint16_t>(bits));
  put32(f, 30, compression);
  put32(f, 34, static_cast<uint32_t>(rows.size()));
  put32(f, 38, static_cast<uint32_t>(x_ppm));
  put32(f, 42, static_cast<uint32_t>(y_ppm));
  std::copy(masks.begin(), masks.end(), f.begin() + 54);
  std::copy(table.begin(), table.end(), f.begin() + 54 + static_cast<long>(masks.size()));
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

// A table of n stored entries whose reserved bytes are not zero, and the file's full-length
// copy of it: the same colours, reserved bytes 0, zeros after the n entries.
std::vector<uint8_t> stored_table(size_t n) {
  std::vector<uint8_t> t = counting(4 * n, 11);
  for (size_t i = 0; i < n; ++i) t[4 * i + 3] = 0xEE;
  return t;
}
std::vector<uint8_t> file_table(size_t n, int bits) {
  std::vector<uint8_t> t = stored_table(n);
  for (size_t i = 0; i < n; ++i) t[4 * i + 3] = 0;
  t.resize(size_t{4} << bits, 0);
  return t;
}

class SaveClipboard : public DeviceLeakCheck {
 protected:
  void SetUp() override {
    DeviceLeakCheck::SetUp();
    window_ = plat_window_create(4, 4);
  }
  void TearDown() override {
    clear();
    plat_window_destroy(window_);
    plat_screen_configure(nullptr);
    DeviceLeakCheck::TearDown();
  }
  static void clear() {
    ASSERT_EQ(plat_open_clipboard(0), 1) << "the clipboard was left open";
    plat_empty_clipboard();
    plat_close_clipboard();
  }
  // Puts the objects on the clipboard (which then owns them).
  static void put(PLAT_HGLOBAL dib, PLAT_HBITMAP bitmap = 0, PLAT_HPALETTE palette = 0) {
    ASSERT_EQ(plat_open_clipboard(0), 1);
    plat_empty_clipboard();
    if (dib) { ASSERT_EQ(plat_set_clipboard_data(PLAT_CF_DIB, dib), dib); }
    if (bitmap) { ASSERT_EQ(plat_set_clipboard_data(PLAT_CF_BITMAP, bitmap), bitmap); }
    if (palette) { ASSERT_EQ(plat_set_clipboard_data(PLAT_CF_PALETTE, palette), palette); }
    plat_close_clipboard();
  }
  static PLAT_HGLOBAL block_of(const std::vector<uint8_t>& bytes) {
    PLAT_HGLOBAL h = plat_global_alloc(bytes.size());
    std::memcpy(plat_global_lock(h), bytes.data(), bytes.size());
    plat_global_unlock(h);
    return h;
  }
  // After a save, the clipboard is closed and the block unlocked.
  void expect_released() {
    EXPECT_EQ(plat_open_clipboard(window_), 1) << "still held";
    if (PLAT_HGLOBAL dib = plat_get_clipboard_data(PLAT_CF_DIB)) { EXPECT_EQ(plat_global_lock_count(dib), 0); }
    plat_close_clipboard();
  }

  TempDir dir_;
  PLAT_HWND window_ = 0;
};

struct DibCase {
  const char* name;
  ClipDib dib;
  std::vector<uint8_t> expected;
};

ClipDib dib_of(uint32_t header_size, int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t used,
               std::vector<uint8_t> masks, std::vector<uint8_t> table, std::vector<uint8_t> rows) {
  ClipDib d;
  d.header_size = header_size, d.width = w, d.height = h, d.bits = bits, d.compression = compression, d.used = used;
  d.masks = std::move(masks), d.table = std::move(table), d.rows = std::move(rows);
  return d;
}

std::vector<DibCase> dib_cases() {
  std::vector<DibCase> c;
  // 24 bits: no table, rows at 54.
  auto rows24 = counting(2 * 12, 1);
  c.push_back({"24-bit", dib_of(40, 3, 2, 24, 0, 0, {}, {}, rows24),
               bmp_file(3, 2, 24, 0, 2835, 3780, {}, {}, rows24)});
  // 8 bits with 16 used colours: rows taken after 16 entries, a 1024-byte table, rows at 1078.
  auto rows8 = counting(3 * 8, 2);
  c.push_back({"8-bit, 16 used", dib_of(40, 5, 3, 8, 0, 16, {}, stored_table(16), rows8),
               bmp_file(5, 3, 8, 0, 2835, 3780, {}, file_table(16, 8), rows8)});
  // A used count above what the depth holds: the depth's count.
  auto rows1 = counting(2 * 4, 3);
  c.push_back({"1-bit, used 300", dib_of(40, 9, 2, 1, 0, 300, {}, stored_table(2), rows1),
               bmp_file(9, 2, 1, 0, 2835, 3780, {}, file_table(2, 1), rows1)});
  auto rows4 = counting(2 * 4, 4);
  c.push_back({"4-bit, 3 used", dib_of(40, 7, 2, 4, 0, 3, {}, stored_table(3), rows4),
               bmp_file(7, 2, 4, 0, 2835, 3780, {}, file_table(3, 4), rows4)});
  c.push_back({"4-bit, all 16", dib_of(40, 7, 2, 4, 0, 0, {}, stored_table(16), rows4),
               bmp_file(7, 2, 4, 0, 2835, 3780, {}, file_table(16, 4), rows4)});
  // Top-down rows are written bottom-up under a positive height.
  auto down = counting(3 * 8, 5);
  std::vector<uint8_t> up(down.begin() + 16, down.end());
  up.insert(up.end(), down.begin() + 8, down.begin() + 16);
  up.insert(up.end(), down.begin(), down.begin() + 8);
  c.push_back({"24-bit top-down", dib_of(40, 2, -3, 24, 0, 0, {}, {}, down),
               bmp_file(2, 3, 24, 0, 2835, 3780, {}, {}, up)});
  // 16 and 32 bits keep their rows; bit-field masks after a 40-byte header or inside a
  // longer one are written after the file's 40-byte header.
  auto rows16 = counting(2 * 8, 6);
  c.push_back({"16-bit", dib_of(40, 3, 2, 16, 0, 0, {}, {}, rows16),
               bmp_file(3, 2, 16, 0, 2835, 3780, {}, {}, rows16)});
  std::vector<uint8_t> masks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  c.push_back({"16-bit 5-6-5 fields", dib_of(40, 3, 2, 16, 3, 0, masks565, {}, rows16),
               bmp_file(3, 2, 16, 3, 2835, 3780, masks565, {}, rows16)});
  std::vector<uint8_t> masks32 = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  auto rows32 = counting(2 * 12, 7);
  c.push_back({"32-bit fields, 108-byte header", dib_of(108, 3, 2, 32, 3, 0, masks32, {}, rows32),
               bmp_file(3, 2, 32, 3, 2835, 3780, masks32, {}, rows32)});
  // A longer header, and a palette-device table on a 24-bit DIB: rows after both, no table
  // in the file.
  c.push_back({"24-bit, 124-byte header", dib_of(124, 3, 2, 24, 0, 0, {}, {}, rows24),
               bmp_file(3, 2, 24, 0, 2835, 3780, {}, {}, rows24)});
  c.push_back({"24-bit with 2 table entries", dib_of(40, 3, 2, 24, 0, 2, {}, stored_table(2), rows24),
               bmp_file(3, 2, 24, 0, 2835, 3780, {}, {}, rows24)});
  return c;
}

TEST_F(SaveClipboard, DibsGiveExactFiles) {
  const bool pillow = conformance::have_pillow();
  for (const DibCase& c : dib_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.dib.bytes();
    bytes.insert(bytes.end(), 5, 0xAB);  // blocks may be larger than their DIB
    put(block_of(bytes));
    std::string out = dir_.file("clip.bmp");
    ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
    expect_released();
    EXPECT_EQ(read_file(out), c.expected);
    // Pillow and our own reader see the same picture (bit fields other than 5-6-5, 5-5-5 and
    // 8-8-8 are not Pillow's).
    if (pillow) {
      Picture theirs, ours;
      ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, out, &theirs));
      ASSERT_GE(conformance::imgkit_decode(out, &ours), 0);
      // Five-bit channels are widened to eight bits differently by the two readers.
      int tolerance = c.dib.bits == 16 ? 7 : 0;
      conformance::Difference d = conformance::compare(theirs, ours);
      EXPECT_TRUE(d.same_size && d.max <= tolerance) << d.describe();
    }
  }
  if (!pillow) GTEST_SKIP() << "Pillow not installed: files not read back";
}

TEST_F(SaveClipboard, DibIsPreferredToBitmap) {
  ClipDib d = dib_of(40, 3, 2, 24, 0, 0, {}, {}, counting(24, 9));
  put(block_of(d.bytes()), plat_create_bitmap(5, 5, 1, 1, nullptr));
  std::string out = dir_.file("both.bmp");
  ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
  EXPECT_EQ(read_file(out), bmp_file(3, 2, 24, 0, 2835, 3780, {}, {}, d.rows));
  expect_released();
}

// Device bitmaps: 1 bit in black and white (not the device palette's first entries), deeper
// ones as 24-bit rows, palette bitmaps in the clipboard palette's colours.
TEST_F(SaveClipboard, DeviceBitmaps) {
  TestDib colours(5, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) colours.set(x, y, rgb(x * 60, y * 100, 255 - x * 50));
  struct Case {
    const char* name;
    int screen_bits;
  };
  for (Case c : {Case{"24-bit", 24}, Case{"32-bit", 32}, Case{"16-bit", 16}}) {
    SCOPED_TRACE(c.name);
    PLAT_DEVICE_CONFIG config{};
    config.bits = c.screen_bits;
    ASSERT_EQ(plat_screen_configure(&config), 0);
    PLAT_HDC screen = plat_get_dc(0);
    PLAT_HBITMAP bm = plat_create_dib_bitmap(screen, colours.info(), PLAT_CBM_INIT, colours.pixels(), colours.info(),
                                             PLAT_DIB_RGB_COLORS);
    plat_release_dc(0, screen);
    PLAT_BITMAP info;
    ASSERT_GT(plat_get_object(bm, sizeof info, &info), 0);
    ASSERT_EQ(info.bits_pixel, c.screen_bits);
    put(0, bm);
    std::string out = dir_.file("ddb.bmp");
    ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
    expect_released();
    std::vector<uint8_t> f = read_file(out);
    ASSERT_GE(f.size(), 54u + 3 * 16);
    EXPECT_EQ(get32(f, 10), 54u);
    EXPECT_EQ(f[28], 24);
    EXPECT_EQ(get32(f, 2), f.size());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint8_t* p = &f[54 + 16 * (2 - y) + 3 * x];
        uint32_t want = colours.colour(x, y);
        if (c.screen_bits == 16) want &= 0xF8F8F8;  // five bits a channel
        EXPECT_EQ(rgb(p[2], p[1], p[0]) & (c.screen_bits == 16 ? 0xF8F8F8 : 0xFFFFFF), want) << x << "," << y;
      }
    clear();
  }
  plat_screen_configure(nullptr);

  // 1 bit: the table is black then white whatever the device's palette starts with.
  const uint8_t mono_rows[2][2] = {{0xA5, 0x00}, {0x0F, 0x00}};  // top-down, rows padded to 2 bytes
  PLAT_HBITMAP mono = plat_create_bitmap(8, 2, 1, 1, mono_rows);
  put(0, mono);
  std::string out = dir_.file("mono.bmp");
  ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
  std::vector<uint8_t> f = read_file(out);
  std::vector<uint8_t> table = {0, 0, 0, 0, 255, 255, 255, 0};
  EXPECT_EQ(f, bmp_file(8, 2, 1, 0, 0, 0, {}, table, {0x0F, 0, 0, 0, 0xA5, 0, 0, 0}));
  if (conformance::have_pillow()) {
    Picture p;
    ASSERT_TRUE(conformance::tool_decode(conformance::kPillowRgb, out, &p));
    ASSERT_EQ(p.width, 8);
    EXPECT_EQ(p.pixels[0], 255);          // top-left: bit 1, white
    EXPECT_EQ(p.pixels[3], 0);            // next: bit 0, black
    EXPECT_EQ(p.pixels[3 * 8 + 0], 0);    // second row starts 0000
    EXPECT_EQ(p.pixels[3 * 8 + 12], 255); // then 1111
  }
  clear();

  // 8 bits on a palette screen, with a palette offered beside it: the file's table is that
  // palette and every pixel keeps its colour.
  PLAT_DEVICE_CONFIG config{};
  config.bits = 8;
  ASSERT_EQ(plat_screen_configure(&config), 0);
  PLAT_PALETTEENTRY entries[3] = {{200, 10, 20, 0}, {30, 220, 40, 0}, {50, 60, 230, 0}};
  PLAT_HPALETTE pal = plat_create_palette(0x300, 3, entries);
  TestDib indexed(3, 2, 8);
  for (int i = 0; i < 3; ++i) indexed.set_palette(i, entries[i].red, entries[i].green, entries[i].blue);
  for (int x = 0; x < 3; ++x) indexed.set(x, 0, x), indexed.set(x, 1, 2 - x);
  PLAT_HDC screen = plat_get_dc(0);
  PLAT_HPALETTE old = plat_select_palette(screen, pal, 0);
  plat_realize_palette(screen);
  PLAT_HBITMAP bm8 = plat_create_dib_bitmap(screen, indexed.info(), PLAT_CBM_INIT, indexed.pixels(), indexed.info(),
                                            PLAT_DIB_RGB_COLORS);
  plat_select_palette(screen, old, 0);
  plat_release_dc(0, screen);
  put(0, bm8, pal);
  out = dir_.file("eight.bmp");
  ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
  expect_released();
  f = read_file(out);
  ASSERT_EQ(f.size(), 1078u + 2 * 4);
  EXPECT_EQ(f[28], 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t index = f[1078 + 4 * (1 - y) + x];
      const uint8_t* q = &f[54 + 4 * index];
      EXPECT_EQ(rgb(q[2], q[1], q[0]), indexed.colour(x, y)) << x << "," << y;
    }
  EXPECT_EQ(f[54 + 2], 200);  // the palette's first entry, red
}

// Whatever a clipboard DIB claims, the save reads only its block: a clean file or -2, and an
// existing target untouched by a refusal.
TEST_F(SaveClipboard, HostileDibs) {
  auto base = [] { return dib_of(40, 4, 2, 8, 0, 16, {}, stored_table(16), counting(8, 1)); };
  struct Case {
    const char* name;
    ClipDib dib;
    long cut;  // bytes taken off the block's end (negative: the block is only -cut bytes)
    int result;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, long cut, int result) {
    ClipDib d = base();
    change(d);
    cases.push_back({name, d, cut, result});
  };
  add("as it is", [](ClipDib&) {}, 0, 1);
  add("one byte short of the rows", [](ClipDib&) {}, 1, IMG_ERR_OPEN);
  add("used colours 0x7FFFFFFF, 16 stored", [](ClipDib& d) { d.used = 0x7FFFFFFF; }, 0, IMG_ERR_OPEN);
  add("used colours 0x7FFFFFFF, 256 stored", [](ClipDib& d) { d.used = 0x7FFFFFFF; d.table = stored_table(256); }, 0, 1);
  add("24 bits, used colours 0x7FFFFFFF", [](ClipDib& d) { d.bits = 24; d.used = 0x7FFFFFFF; }, 0, IMG_ERR_OPEN);
  add("24 bits, used colours 0xFFFFFFFF", [](ClipDib& d) { d.bits = 24; d.used = 0xFFFFFFFF; }, 0, IMG_ERR_OPEN);
  add("height 0x7FFFFFFF", [](ClipDib& d) { d.height = 0x7FFFFFFF; }, 0, IMG_ERR_OPEN);
  add("height -0x7FFFFFFF", [](ClipDib& d) { d.height = -0x7FFFFFFF; }, 0, IMG_ERR_OPEN);
  add("height INT32_MIN", [](ClipDib& d) { d.height = INT32_MIN; }, 0, IMG_ERR_OPEN);
  add("height 0", [](ClipDib& d) { d.height = 0; }, 0, IMG_ERR_OPEN);
  add("width 0", [](ClipDib& d) { d.width = 0; }, 0, IMG_ERR_OPEN);
  add("width -4", [](ClipDib& d) { d.width = -4; }, 0, IMG_ERR_OPEN);
  add("width 0x7FFFFFFF", [](ClipDib& d) { d.width = 0x7FFFFFFF; }, 0, IMG_ERR_OPEN);
  add("width 0x7FFFFFFF at 32 bits", [](ClipDib& d) { d.width = 0x7FFFFFFF; d.bits = 32; }, 0, IMG_ERR_OPEN);
  add("bit count 2", [](ClipDib& d) { d.bits = 2; }, 0, IMG_ERR_OPEN);
  add("bit count 0", [](ClipDib& d) { d.bits = 0; }, 0, IMG_ERR_OPEN);
  add("run-length compressed", [](ClipDib& d) { d.compression = 1; }, 0, IMG_ERR_OPEN);
  add("bit fields at 8 bits", [](ClipDib& d) { d.compression = 3; }, 0, IMG_ERR_OPEN);
  add("bit fields, block ends in the masks", [](ClipDib& d) { d.bits = 32; d.compression = 3; d.table.clear(); d.rows.clear(); }, -46, IMG_ERR_OPEN);
  add("header size 12", [](ClipDib& d) { d.header_size = 12; }, 0, IMG_ERR_OPEN);
  add("header size 108, block of 60", [](ClipDib& d) { d.header_size = 108; }, -60, IMG_ERR_OPEN);
  add("header size 0xFFFFFFFF", [](ClipDib& d) { d.header_size = 0xFFFFFFFF; }, -60, IMG_ERR_OPEN);
  add("block shorter than a header", [](ClipDib&) {}, -20, IMG_ERR_OPEN);
  add("block of 2 bytes", [](ClipDib&) {}, -2, IMG_ERR_OPEN);

  const std::vector<uint8_t> previous = {'k', 'e', 'e', 'p'};
  const bool pillow = conformance::have_pillow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.dib.bytes();
    if (c.cut > 0) bytes.resize(bytes.size() - static_cast<size_t>(c.cut));
    if (c.cut < 0) bytes.resize(static_cast<size_t>(-c.cut));
    put(block_of(bytes));
    std::string out = dir_.file("hostile.bmp");
    testsupport::write_file(out, previous);
    ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), c.result);
    expect_released();
    if (c.result < 0) {
      EXPECT_EQ(read_file(out), previous);
    } else if (pillow) {
      Picture p;
      EXPECT_TRUE(conformance::tool_decode(conformance::kPillowRgb, out, &p));
      EXPECT_EQ(p.width, c.dib.width);
    }
  }
}

TEST_F(SaveClipboard, ClipboardUnavailableOrEmpty) {
  std::string out = dir_.file("none.bmp");
  // Nothing on it, or only a palette.
  EXPECT_EQ(IMG_save_clipboard(out.c_str(), window_), IMG_ERR_OPEN);
  PLAT_PALETTEENTRY e{1, 2, 3, 0};
  put(0, 0, plat_create_palette(0x300, 1, &e));
  EXPECT_EQ(IMG_save_clipboard(out.c_str(), window_), IMG_ERR_OPEN);
  // Held open by another window; the holder keeps it.
  put(block_of(dib_of(40, 1, 1, 24, 0, 0, {}, {}, {1, 2, 3, 0}).bytes()));
  PLAT_HWND other = plat_window_create(2, 2);
  ASSERT_EQ(plat_open_clipboard(other), 1);
  EXPECT_EQ(IMG_save_clipboard(out.c_str(), window_), IMG_ERR_OPEN);
  EXPECT_EQ(plat_get_open_clipboard_window(), other);
  plat_close_clipboard();
  plat_window_destroy(other);
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0);
  // Not a window at all.
  EXPECT_EQ(IMG_save_clipboard(out.c_str(), -3), IMG_ERR_OPEN);
  // A device bitmap that was deleted behind the clipboard's back is no picture.
  PLAT_HBITMAP bm = plat_create_bitmap(2, 2, 1, 1, nullptr);
  put(0, bm);
  plat_delete_object(bm);
  EXPECT_EQ(IMG_save_clipboard(out.c_str(), window_), IMG_ERR_OPEN);
  EXPECT_NE(stat(out.c_str(), &st), 0);
  expect_released();
}

TEST_F(SaveClipboard, FilesThatCannotBeWritten) {
  put(block_of(dib_of(40, 2, 2, 24, 0, 0, {}, {}, counting(16, 1)).bytes()));
  EXPECT_EQ(IMG_save_clipboard(dir_.file("missing/dir.bmp").c_str(), window_), IMG_ERR_MEMORY);
  EXPECT_EQ(IMG_save_clipboard("", window_), IMG_ERR_MEMORY);
  EXPECT_EQ(IMG_save_clipboard(nullptr, window_), IMG_ERR_MEMORY);
  EXPECT_EQ(IMG_save_clipboard(dir_.path().c_str(), window_), IMG_ERR_MEMORY);
  expect_released();
  // A device that takes nothing: a short write is a write error, not a success.
  if (access("/dev/full", W_OK) == 0) { EXPECT_EQ(IMG_save_clipboard("/dev/full", window_), IMG_ERR_WRITE); }
  expect_released();

  // A write that fails part-way (the file size limit, in a child process) leaves the existing
  // file as it was and no temporary file beside it.
  std::string out = dir_.file("kept.bmp");
  const std::vector<uint8_t> previous(100, 'k');
  testsupport::write_file(out, previous);
  put(block_of(dib_of(40, 64, 64, 24, 0, 0, {}, {}, counting(64 * 192, 1)).bytes()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(IMG_save_clipboard(out.c_str(), window_) == IMG_ERR_WRITE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(out), previous);
  EXPECT_EQ(testsupport::run("test $(ls -A '" + dir_.path() + "' | wc -l) -eq 1"), 0) << "a temporary file was left";

  // The same save without the limit replaces the file, keeping its permissions.
  chmod(out.c_str(), 0640);
  ASSERT_EQ(IMG_save_clipboard(out.c_str(), window_), 1);
  EXPECT_EQ(read_file(out).size(), 54u + 64 * 192);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
