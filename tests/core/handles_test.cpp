/*
 * Exercises the handle table and the functions that adopt, describe and alter a caller's bitmap
 * through a handle. Tests build a packed DIB in a locked global block, adopt it with
 * IMG_create_handle_keep, inspect the slot or the DIB, then drop the handle with
 * IMG_delete_bitmap_keep and free the block themselves. That order matters, because the slot
 * refers to memory the caller still owns. Settings and the slot table are shared by the process,
 * so the fixture resets the former and requires the latter to be empty after a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dib.h"
#include "core/settings.h"
#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

// A packed DIB in its own locked global block, as a caller hands it to IMG_create_handle_keep.
void* make_dib(int width, int height, int bits, IMG_RGBQUAD first = {0, 0, 0, 0},
               IMG_RGBQUAD second = {255, 255, 255, 0}) {
  // The block holds the 40-byte header, the palette and the padded rows without gaps. It is
  // returned with one lock held, which free_dib later releases.
  size_t bytes = 40 + imgkit::palette_bytes(bits) + imgkit::row_size(width, bits) * height;
  auto* p = static_cast<uint8_t*>(plat_global_lock(plat_global_alloc(bytes)));
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(p);
  imgkit::header_init(h, width, height, bits);
  // 24-bit images have no palette, so writing entries there would overwrite pixels. For the other
  // depths only the first two entries are set, black and white by default.
  if (bits != 24) {
    imgkit::palette_of(h)[0] = first;
    imgkit::palette_of(h)[1] = second;
  }
  return p;
}

// The handle has to be looked up from the pointer first; then the single lock taken by make_dib is
// undone before the block is freed.
void free_dib(void* p) {
  PLAT_HGLOBAL h = plat_global_handle(p);
  plat_global_unlock(h);
  plat_global_free(h);
}

class Handles : public ::testing::Test {
 protected:
  void SetUp() override { imgkit::settings_reset(); }
  // The count drops to 0 only when the last slot is free, so a forgotten delete fails the test
  // that caused it.
  void TearDown() override { EXPECT_EQ(imgkit::slot_table_count(), 0) << "a test left handles"; }
};

// The count is the highest used slot plus one, not the number of slots in use. With 0, 1 and 2
// allocated, freeing 1 leaves it at 3; freeing 2 as well drops it to 1, because the hole at 1 is
// now at the end.
TEST_F(Handles, AllocationReusesLowestFreeEntryAndTrimsCount) {
  struct Step {
    char op;  // 'a' allocate (expect value), 'f' free handle
    int value;
    int count_after;
  };
  const Step steps[] = {
      {'a', 0, 1}, {'f', 0, 0}, {'a', 0, 1},  // the table is released and rebuilt
      {'a', 1, 2}, {'a', 2, 3}, {'f', 1, 3}, {'a', 1, 3},  // a hole is refilled first
      {'f', 1, 3}, {'f', 2, 1}, {'a', 1, 2},  // freeing the top trims past trailing holes
      {'f', 1, 1}, {'f', 0, 0},
  };
  for (const Step& s : steps) {
    if (s.op == 'a') {
      EXPECT_EQ(imgkit::slot_alloc(), s.value);
    } else {
      EXPECT_EQ(imgkit::slot_free(s.value), 0);
    }
    EXPECT_EQ(imgkit::slot_table_count(), s.count_after);
  }
}

TEST_F(Handles, InvalidHandlesAreRefused) {
  // The table is empty here, so even 0 and 1 are invalid; -1 and 70000 lie below and far above any
  // slot in use.
  for (int h : {-1, 0, 1, 70000}) {
    int32_t v;
    EXPECT_EQ(IMG_delete_bitmap(h), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_delete_bitmap_keep(h), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_bitmap_info(h, &v, &v, &v), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_set_croprect(h, 0, 0, 1, 1), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_get_croprect(h, &v, &v, &v, &v), IMG_ERR_HANDLE);
    EXPECT_EQ(IMGLOW_set_rop(h, 0), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_set_gamma(h, 100), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_set_lut(h, 0, 0), IMG_ERR_HANDLE);
  }
}

// An adopted DIB whose header claims more rows than its block holds: every function that
// reads or writes its pixels refuses it (the sanitizer build would see a read past the block).
TEST_F(Handles, AdoptedDibShorterThanItsHeaderIsRefusedEverywhere) {
  void* dib = make_dib(64, 4, 8);
  // At 64 bytes a row the header now claims 256000 bytes of pixels where the block has 256.
  // Adoption still succeeds, so the refusal has to come from the functions that touch pixels.
  reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib)->biHeight = 4000;  // the block holds 4 rows
  int h = IMG_create_handle_keep(dib);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> target(1 << 20);
  // One mebibyte is more than the claimed bitmap needs, so the save is refused because of the
  // header and not for lack of room.
  void* memory = plat_global_lock(plat_global_alloc(target.size()));
  const std::pair<const char*, int (*)(int, void*)> kCalls[] = {
      {"flip", [](int k, void*) { return IMG_flip_bitmapy(k); }},
      {"invert", [](int k, void*) { return IMG_invert_bitmap(k); }},
      {"rotate", [](int k, void*) { return IMG_rotate_bitmap(k, 90); }},
      {"sharpen", [](int k, void*) { return IMG_sharpen_bitmap(k, 50); }},
      {"resize", [](int k, void*) { return IMG_resize_bitmap(k, 32, 32); }},
      {"mono", [](int k, void*) { return IMG_bayer_mono(k); }},
      {"promote", [](int k, void*) { return IMG_promote_24(k); }},
      {"save", [](int k, void* m) { return IMG_save_bitmap_mem(k, m, IMG_TYPE_BMP); }},
  };
  // The calls share one handle, so a refusal must also leave the slot valid for the next call and
  // for the delete below.
  for (const auto& [name, call] : kCalls) EXPECT_EQ(call(h, memory), IMG_ERR_HEADER) << name;
  free_dib(memory);
  EXPECT_EQ(IMG_delete_bitmap_keep(h), 0);
  free_dib(dib);
}

TEST_F(Handles, KeepAdoptsCallerMemoryAndDescribesIt) {
  void* dib = make_dib(33, 7, 8);
  // Counted after the DIB exists, so the comparison at the end covers just what adoption
  // allocated.
  long blocks = plat_global_live_blocks();
  int h = IMG_create_handle_keep(dib);
  ASSERT_GE(h, 0);
  int32_t w, ht, bits;
  int mem = IMG_bitmap_info(h, &w, &ht, &bits);
  EXPECT_EQ(mem, plat_global_handle(dib));
  EXPECT_GT(mem, 0);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(ht, 7);
  EXPECT_EQ(bits, 8);
  // 33 pixels of 8 bits take 33 bytes, rounded up to a multiple of four.
  EXPECT_EQ(imgkit::slot_get(h)->row_size, 36u);
  EXPECT_EQ(imgkit::slot_get(h)->gamma, 150u);
  EXPECT_EQ(imgkit::slot_get(h)->rop, IMG_SRCCOPY);
  int32_t x, y, cw, ch;
  IMG_get_croprect(h, &x, &y, &cw, &ch);
  EXPECT_EQ((std::vector<int>{x, y, cw, ch}), (std::vector<int>{0, 0, 33, 7}));
  EXPECT_EQ(IMG_delete_bitmap_keep(h), 0);
  EXPECT_EQ(plat_global_live_blocks(), blocks) << "slot and table go, the DIB stays";
  EXPECT_EQ(plat_global_lock_count(plat_global_handle(dib)), 1) << "the caller's lock stays";
  free_dib(dib);
}

// The decode size and reduction are set before adoption and would shrink or convert a decoded
// file. An adopted DIB keeps its own 40 x 20 x 24 shape, with rows of 40 * 3 = 120 bytes.
TEST_F(Handles, KeepIgnoresDecodeSizeAndReduction) {
  IMGLOW_set_decompsize(10, 3);
  IMGLOW_set_decomp_reduction(1);
  void* dib = make_dib(40, 20, 24);
  int h = IMG_create_handle_keep(dib);
  ASSERT_GE(h, 0);
  int32_t w, ht, bits;
  IMG_bitmap_info(h, &w, &ht, &bits);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(ht, 20);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(imgkit::slot_get(h)->row_size, 120u);
  IMG_delete_bitmap_keep(h);
  free_dib(dib);
}

// The blue byte of entry 0 decides. Any nonzero value tested, even 1, makes the palette black and
// white, replacing entry 1 too; blue 0 keeps both entries although green and red are 255. The
// pixel bits stay, so a palette that began with white has its two colours exchanged.
TEST_F(Handles, KeepRewritesLightFirstEntryOfMonoPaletteWithoutTouchingBits) {
  struct Case {
    IMG_RGBQUAD first, second;
    IMG_RGBQUAD want0, want1;
  };
  const Case cases[] = {
      {{255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}},
      {{1, 1, 1, 0}, {9, 9, 9, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}},
      {{0, 255, 255, 0}, {9, 9, 9, 0}, {0, 255, 255, 0}, {9, 9, 9, 0}},  // blue 0: kept
  };
  for (const Case& c : cases) {
    void* dib = make_dib(8, 1, 1, c.first, c.second);
    // Pixels start at 48: the 40-byte header plus two palette entries of four bytes.
    uint8_t* bits = static_cast<uint8_t*>(dib) + 48;
    bits[0] = 0x5A;
    int h = IMG_create_handle_keep(dib);
    ASSERT_GE(h, 0);
    const IMG_RGBQUAD* pal = imgkit::palette_of(static_cast<IMG_BITMAPINFOHEADER*>(dib));
    EXPECT_EQ(std::memcmp(&pal[0], &c.want0, 4), 0);
    EXPECT_EQ(std::memcmp(&pal[1], &c.want1, 4), 0);
    EXPECT_EQ(bits[0], 0x5A);
    IMG_delete_bitmap_keep(h);
    free_dib(dib);
  }
}

TEST_F(Handles, KeepRefusesBadHeadersAndFreesTheSlot) {
  struct Case {
    int width, height, bits, want;
  };
  const Case cases[] = {{0, 5, 8, IMG_ERR_HEADER}, {5, 0, 8, IMG_ERR_HEADER}, {5, 5, 0, IMG_ERR_HEADER},
                        {5, 5, 16, IMG_ERR_HEADER}, {5, 5, 32, IMG_ERR_HEADER},
                        {0x7FFFFFFF, 0x7FFFFFFF, 24, IMG_ERR_MEMORY}};
  // A refused adoption must give back its slot and leave the DIB to the caller. Since the loop
  // frees what it makes, any growth in live blocks comes from the failed calls.
  long blocks = plat_global_live_blocks();
  for (const Case& c : cases) {
    void* dib = make_dib(4, 4, 8);
    auto* hdr = static_cast<IMG_BITMAPINFOHEADER*>(dib);
    hdr->biWidth = c.width;
    hdr->biHeight = c.height;
    hdr->biBitCount = static_cast<uint16_t>(c.bits);
    EXPECT_EQ(IMG_create_handle_keep(dib), c.want) << c.width << "x" << c.height << "x" << c.bits;
    free_dib(dib);
  }
  EXPECT_EQ(plat_global_live_blocks(), blocks);
}

// Only a rectangle that starts inside the image and is no larger than it gets clamped: from x =
// 10, width 64 becomes 64 - 10 = 54. Others are ignored, yet the call still returns 0, so callers
// learn the outcome only by reading the rectangle back.
TEST_F(Handles, CropRectangleIsClampedOrLeftAlone) {
  void* dib = make_dib(64, 48, 8);
  int h = IMG_create_handle_keep(dib);
  struct Case {
    int x, y, w, h;
    int want[4];
  };
  const Case cases[] = {
      {10, 10, 64, 48, {10, 10, 54, 38}},  // clamped on the right and bottom
      {64, 0, 1, 1, {0, 0, 64, 48}},       // x at the edge: unchanged
      {0, 48, 1, 1, {0, 0, 64, 48}},
      {0, 0, 65, 1, {0, 0, 64, 48}},       // wider than the image: unchanged
      {-1, 0, 5, 5, {0, 0, 64, 48}},       // negative origin: unchanged
      {0, 0, 0, 5, {0, 0, 64, 48}},        // empty: unchanged
      {5, 6, 7, 8, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    // Going back to the full image first makes an ignored request visible as 0, 0, 64, 48 instead
    // of the previous row's result.
    IMG_set_croprect(h, 0, 0, 64, 48);
    EXPECT_EQ(IMG_set_croprect(h, c.x, c.y, c.w, c.h), 0);
    int32_t got[4];
    IMG_get_croprect(h, &got[0], &got[1], &got[2], &got[3]);
    EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(c.want, c.want + 4))
        << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
  IMG_delete_bitmap_keep(h);
  free_dib(dib);
}

TEST_F(Handles, PaletteAndHeaderCopies) {
  void* dib = make_dib(3, 3, 4);
  int h = IMG_create_handle_keep(dib);
  // A 4-bit palette has 16 entries of four bytes, 64 in all.
  std::vector<uint8_t> pal(64);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<uint8_t>(i * 3);
  EXPECT_EQ(IMGLOW_put_palette(h, pal.data()), 0);
  std::vector<uint8_t> back(64);
  EXPECT_EQ(IMGLOW_get_palette(h, back.data()), 0);
  EXPECT_EQ(back, pal);
  std::vector<uint8_t> header(40 + 64 + 4, 0xEE);
  EXPECT_EQ(IMGLOW_get_bitmap_header(h, header.data()), 0);
  // 104 is 40 + 64. Comparing with the caller's block also proves that the new palette was written
  // into the adopted DIB itself.
  EXPECT_EQ(std::memcmp(header.data(), dib, 104), 0);
  EXPECT_EQ(header[104], 0xEE) << "no byte past the palette";
  EXPECT_EQ(IMGLOW_set_rop(h, 0x00660046), 0);
  EXPECT_EQ(imgkit::slot_get(h)->rop, 0x00660046u);
  IMG_delete_bitmap_keep(h);
  free_dib(dib);
}

TEST_F(Handles, SettersStoreAndVersionIsFiveZero) {
  EXPECT_EQ(IMGLOW_autocolor(1), 0);
  EXPECT_EQ(IMGLOW_set_dithermode(3), 0);
  EXPECT_EQ(IMGLOW_set_wipedelay(7), 0);
  EXPECT_EQ(imgkit::settings().auto_colour, 1);
  EXPECT_EQ(imgkit::settings().dither_mode, 3);
  EXPECT_EQ(imgkit::settings().wipe_delay, 7);
  // The minor number starts at 9 so that the expected 0 must have been written by the call.
  int32_t major = 0, minor = 9;
  EXPECT_EQ(IMG_kor_version(&major, &minor), 0);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(WEP(42), 1);
}

}  // namespace
