// Merging a bitmap with an image file through a raster operation, on screens of 24 and 8 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/slots.h"
#include "imgkit_platform.h"
#include "process_fixtures.h"

using processtest::dib_bytes;
using processtest::pixel_values;
using testsupport::rgb;
using testsupport::TestDib;

namespace {

// Guards the state that outlives a test: the number of live GDI objects of each kind, the screen
// configuration and the dither mode. SetUp takes the counts before the test touches the screen,
// and TearDown compares them after the screen has been put back, so a merge that leaves a device
// context or bitmap behind fails its own test.
class Merge : public processtest::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // The kind itself is the index into objects_, so its six entries must cover every value up to
    // PLAT_OBJ_WINDOW.
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) objects_[k] = plat_gdi_live_objects(k);
    dither_mode_ = imgkit::settings().dither_mode;
  }
  void TearDown() override {
    // Screen and dither mode are shared by the whole process. TearDown also runs when an ASSERT
    // ends a test early, so the next test doesn't inherit them.
    plat_screen_configure(nullptr);
    IMGLOW_autocolor(0);
    IMGLOW_set_dithermode(dither_mode_);
    for (int k = PLAT_OBJ_DC; k <= PLAT_OBJ_WINDOW; ++k) EXPECT_EQ(plat_gdi_live_objects(k), objects_[k]) << "kind " << k;
    ProcessTest::TearDown();
  }
  // Palette screens dither colour unless told not to; the expectations here are undithered.
  void screen(int bits) {
    IMGLOW_set_dithermode(0);
    PLAT_DEVICE_CONFIG c{};
    c.bits = bits;
    ASSERT_EQ(plat_screen_configure(&c), 0);
  }
  // A file holding the picture, written by the library's own writer.
  std::string file_of(const TestDib& d) {
    // The counter gives each call its own name (paste0.bmp, paste1.bmp), so a second picture in
    // one test doesn't overwrite the first.
    std::string path = dir_.file("paste" + std::to_string(files_++) + ".bmp");
    int h = d.make_handle();
    // EXPECT rather than ASSERT: a fatal assertion can only be used in a function returning void,
    // and this one returns the path.
    EXPECT_GE(IMG_save_bitmap(h, path.c_str(), -1), 0);
    IMG_delete_bitmap(h);
    return path;
  }
  testsupport::TempDir dir_;
  int files_ = 0;
  long objects_[6] = {};
  int32_t dither_mode_ = 0;
};

// Gives neighbouring pixels different colours and different seeds different pictures; the masks
// wrap each component into a byte. Pixel (1, 0) with seed 77 is red 127, green 231, blue 158.
TestDib colours(int w, int h, int seed) {
  TestDib d(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.set(x, y, rgb((x * 50 + seed) & 255, (y * 90 + seed * 3) & 255, (255 - x * 20 - seed) & 255));
  return d;
}

// The colour a raster operation gives a pasted pixel, or kAnyColour where it means none.
constexpr uint32_t kAnyColour = 0xFFFFFFFFu;
using Combine = uint32_t (*)(uint32_t file, uint32_t image);

// Checks every pixel of the merged handle: the combination inside the pasted rectangle at
// (at_x, at_y), the base picture elsewhere.
void expect_merged(int merged, const TestDib& base, const TestDib& paste, int at_x, int at_y, Combine combine) {
  // A failed ASSERT returns from this function only, so the calling test still goes on to delete
  // its handles.
  testsupport::Picture pic;
  ASSERT_TRUE(testsupport::picture_of_handle(merged, &pic));
  ASSERT_EQ(pic.width, base.width());
  ASSERT_EQ(pic.height, base.height());
  for (int y = 0; y < base.height(); ++y)
    for (int x = 0; x < base.width(); ++x) {
      const uint8_t* p = &pic.pixels[static_cast<size_t>(y * base.width() + x) * 3];
      bool inside = x >= at_x && x < at_x + paste.width() && y >= at_y && y < at_y + paste.height();
      uint32_t want = inside ? combine(paste.colour(x - at_x, y - at_y), base.colour(x, y)) : base.colour(x, y);
      // kAnyColour has its top byte set, which no 24-bit colour has, so skipping it can't hide a
      // real expectation.
      if (want == kAnyColour) continue;
      ASSERT_EQ(rgb(p[0], p[1], p[2]), want) << x << "," << y;
    }
}

TEST_F(Merge, RasterOperationsOnATrueColourScreen) {
  screen(24);
  TestDib base = colours(8, 6, 0), paste = colours(3, 2, 77);
  paste.set(0, 0, rgb(64, 64, 64));  // tone mapping would make it 101
  std::string file = file_of(paste);
  struct Case {
    const char* name;
    uint32_t rop;
    Combine combine;
  } cases[] = {
      {"SRCCOPY", PLAT_SRCCOPY, [](uint32_t s, uint32_t) { return s; }},
      {"SRCAND", PLAT_SRCAND, [](uint32_t s, uint32_t d) { return s & d; }},
      {"SRCINVERT", PLAT_SRCINVERT, [](uint32_t s, uint32_t d) { return s ^ d; }},
  };
  // Worked pixel: file pixel (1, 0) is (127, 231, 158) and lands on image pixel (3, 3), which is
  // (150, 14, 195). SRCAND gives (22, 6, 130), SRCINVERT (233, 233, 93).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = base.make_handle();
    // Gamma and a 2 x 2 crop are set as bait: the merged image must still have the full size and
    // unmapped colours.
    IMG_set_gamma(h, 150);
    IMG_set_croprect(h, 1, 1, 2, 2);
    std::vector<uint8_t> before = dib_bytes(h);
    // A copy of the slot, not a pointer, so that the values from before the merge survive for the
    // comparison below.
    imgkit::BitmapSlot saved = *imgkit::slot_get(h);
    int merged = IMG_merge_bitmap(h, file.c_str(), c.rop, 2, 3);
    ASSERT_GE(merged, 0);
    EXPECT_NE(merged, h);
    int32_t bits = 0;
    IMG_bitmap_info(merged, nullptr, nullptr, &bits);
    EXPECT_EQ(bits, 24);
    expect_merged(merged, base, paste, 2, 3, c.combine);
    // The handle passed in is as it was: pixels, gamma, crop and destination rectangle.
    EXPECT_EQ(dib_bytes(h), before);
    imgkit::BitmapSlot* slot = imgkit::slot_get(h);
    EXPECT_EQ(slot->gamma, saved.gamma);
    EXPECT_EQ(processtest::crop_of(h), (processtest::Crop{1, 1, 2, 2}));
    EXPECT_EQ(slot->dest_width, saved.dest_width);
    IMG_delete_bitmap(merged);
    IMG_delete_bitmap(h);
  }
}

// Black, white and two greys, as a 24-bit file.
TestDib black_and_white() {
  TestDib d(3, 2, 24);
  const uint32_t values[6] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(120, 120, 120),
                              rgb(255, 255, 255), rgb(0, 0, 0), rgb(200, 200, 200)};
  for (int i = 0; i < 6; ++i) d.set(i % 3, i / 3, values[i]);
  return d;
}

// Index equals grey level. At 8 x 6 the lines add at most 15 and a column step is 30, so each
// pixel has its own value, from 5 to 230, and none is black or white.
TestDib grey_ramp(int w, int h) {
  TestDib d(w, h, 8);
  for (int i = 0; i < 256; ++i) d.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.set(x, y, static_cast<uint32_t>(x * 30 + y * 3 + 5));
  return d;
}

TEST_F(Merge, RasterOperationsOnAPaletteScreen) {
  // On an 8-bit screen the operations combine palette indexes: white and black, the static
  // colours at the ends of the system palette, keep their meaning.
  screen(8);
  TestDib base = grey_ramp(8, 6), paste = black_and_white();
  std::string file = file_of(paste);
  struct Case {
    const char* name;
    uint32_t rop;
    Combine combine;
  } cases[] = {
      {"SRCCOPY", PLAT_SRCCOPY, [](uint32_t s, uint32_t) { return s; }},
      {"SRCAND", PLAT_SRCAND, [](uint32_t s, uint32_t d) { return s == 0 ? 0 : s == 0xFFFFFF ? d : kAnyColour; }},
      {"SRCINVERT", PLAT_SRCINVERT, [](uint32_t s, uint32_t d) { return s == 0 ? d : kAnyColour; }},
  };
  // Index 0 clears under AND and changes nothing under XOR, and index 255 changes nothing under
  // AND. Other pairs give an index whose colour says nothing about the two inputs, hence
  // kAnyColour.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = base.make_handle();
    int merged = IMG_merge_bitmap(h, file.c_str(), c.rop, 4, 1);
    ASSERT_GE(merged, 0);
    int32_t bits = 0;
    IMG_bitmap_info(merged, nullptr, nullptr, &bits);
    EXPECT_EQ(bits, 8);
    expect_merged(merged, base, paste, 4, 1, c.combine);
    IMG_delete_bitmap(merged);
    IMG_delete_bitmap(h);
  }
}

TEST_F(Merge, TrueColourImagesOnAPaletteScreenTakeTheThreeThreeTwoPalette) {
  screen(8);
  TestDib base = colours(8, 6, 0);
  std::string file = file_of(black_and_white());
  int h = base.make_handle();
  int merged = IMG_merge_bitmap(h, file.c_str(), PLAT_SRCCOPY, 0, 0);
  ASSERT_GE(merged, 0);
  std::vector<uint8_t> table(1024);
  IMGLOW_get_palette(merged, table.data());
  // Table entries are four bytes, blue first. Entry 181 is 101 101 01 in binary: red and green 5 x
  // 255 / 7 = 182, blue 85.
  for (int i = 0; i < 256; ++i) {
    // Entry i: red (i >> 5) x 255 / 7, green ((i >> 2) & 7) x 255 / 7, blue (i & 3) x 85.
    ASSERT_EQ(table[4 * i + 2], ((i >> 5) & 7) * 255 / 7) << i;
    ASSERT_EQ(table[4 * i + 1], ((i >> 2) & 7) * 255 / 7) << i;
    ASSERT_EQ(table[4 * i], (i & 3) * 85) << i;
  }
  testsupport::Picture pic;
  ASSERT_TRUE(testsupport::picture_of_handle(merged, &pic));
  for (int y = 2; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // Within a step of the palette: 36 for red and green, 85 for blue.
      const uint8_t* p = &pic.pixels[static_cast<size_t>(y * 8 + x) * 3];
      uint32_t want = base.colour(x, y);
      // Matching may settle on the level below instead of the nearest: 108 lies between 72 and
      // 109, and 72 is 36 away.
      EXPECT_LE(std::abs(p[0] - static_cast<int>(want >> 16)), 36) << x << "," << y;
      EXPECT_LE(std::abs(p[1] - static_cast<int>((want >> 8) & 255)), 36) << x << "," << y;
      EXPECT_LE(std::abs(p[2] - static_cast<int>(want & 255)), 85) << x << "," << y;
    }
  IMG_delete_bitmap(merged);
  IMG_delete_bitmap(h);
}

TEST_F(Merge, MonochromeImagesMergeBitByBit) {
  // A 1-bit image is drawn into a monochrome bitmap on any screen: bit 1 is white.
  for (int screen_bits : {24, 8}) {
    SCOPED_TRACE(screen_bits);
    screen(screen_bits);
    TestDib base(9, 4, 1), paste(4, 2, 1);
    // A chequerboard under one line of ones and one of zeros makes each operation meet all four
    // pairs of bits. Nine columns run into a second byte, and pasting at column 3 starts in the
    // middle of one.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) base.set(x, y, (x + y) & 1);
    for (int i = 0; i < 8; ++i) paste.set(i % 4, i / 4, i < 4);
    std::string file = file_of(paste);
    struct Case {
      uint32_t rop;
      Combine combine;
    } cases[] = {{PLAT_SRCCOPY, [](uint32_t s, uint32_t) { return s; }},
                 {PLAT_SRCAND, [](uint32_t s, uint32_t d) { return s & d; }},
                 {PLAT_SRCINVERT, [](uint32_t s, uint32_t d) { return s ^ d; }}};
    for (const Case& c : cases) {
      int h = base.make_handle();
      int merged = IMG_merge_bitmap(h, file.c_str(), c.rop, 3, 1);
      ASSERT_GE(merged, 0);
      int32_t bits = 0;
      IMG_bitmap_info(merged, nullptr, nullptr, &bits);
      EXPECT_EQ(bits, 1);
      std::vector<uint32_t> px = pixel_values(merged);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
          bool inside = x >= 3 && x < 7 && y >= 1 && y < 3;
          uint32_t want = inside ? c.combine(paste.get(x - 3, y - 1), base.get(x, y)) : base.get(x, y);
          ASSERT_EQ(px[y * 9 + x], want) << std::hex << c.rop << std::dec << " " << x << "," << y;
        }
      IMG_delete_bitmap(merged);
      IMG_delete_bitmap(h);
    }
  }
}

// The releases are checked in TearDown, which compares memory blocks and GDI objects with the
// counts from before the test.
TEST_F(Merge, FailuresReleaseEverything) {
  screen(24);
  int h = colours(4, 4, 0).make_handle();
  std::vector<uint8_t> before = dib_bytes(h);
  EXPECT_EQ(IMG_merge_bitmap(h, dir_.file("missing.bmp").c_str(), PLAT_SRCCOPY, 0, 0), IMG_ERR_OPEN);
  // This file opens but holds 100 equal bytes, so the failure comes after the open; any negative
  // code will do.
  std::string not_an_image = dir_.file("text.bmp");
  testsupport::write_file(not_an_image, std::vector<uint8_t>(100, 'p' + 1));
  EXPECT_LT(IMG_merge_bitmap(h, not_an_image.c_str(), PLAT_SRCCOPY, 0, 0), 0);
  // Both arguments are bad here; IMG_ERR_HANDLE shows that the handle is checked before the file
  // is opened.
  EXPECT_EQ(IMG_merge_bitmap(h + 1, dir_.file("missing.bmp").c_str(), PLAT_SRCCOPY, 0, 0), IMG_ERR_HANDLE);
  EXPECT_EQ(dib_bytes(h), before);
  IMG_delete_bitmap(h);
}

}  // namespace
