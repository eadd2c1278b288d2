/*
 * Turns test pictures into bitmap handles and reads handles back into plain vectors, so that tests
 * can compare pixels and palettes directly. SetUp notes the number of live memory blocks, adopt
 * records each handle it makes, and TearDown deletes those handles and expects the same number
 * again. A test that leaks memory therefore fails at its end.
 */
#include "colour_fixture.h"

#include <cstring>

#include "imgkit_platform.h"
#include "support/test_support.h"

namespace colourtest {

uint32_t HandleImage::stored(int x, int y) const {
  const uint8_t* p = rows.data() + stride * static_cast<size_t>(y);
  switch (bits) {
    case 1: return (p[x / 8] >> (7 - x % 8)) & 1;
    // Two pixels share a byte, the left one in the high half.
    case 4: return x % 2 ? p[x / 2] & 15 : p[x / 2] >> 4;
    case 8: return p[x];
    default: return static_cast<uint32_t>(p[3 * x] | p[3 * x + 1] << 8 | p[3 * x + 2] << 16);
  }
}

uint32_t HandleImage::colour_at(int x, int y) const {
  // Below 24 bits the value is a palette index, and palette.at throws if it lies outside the
  // table.
  uint32_t v = at(x, y);
  if (bits == 24) return v;
  const IMG_RGBQUAD& q = palette.at(v);
  return testsupport::rgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// On failure the image comes back without palette or rows, so check bits or size before reading
// pixels.
HandleImage read_handle(int handle) {
  HandleImage img;
  int memory = IMG_bitmap_info(handle, &img.width, &img.height, &img.bits);
  if (memory <= 0) return img;
  auto* dib = static_cast<const uint8_t*>(plat_global_lock(static_cast<PLAT_HGLOBAL>(memory)));
  if (!dib) return img;
  IMG_BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  img.size_image = h.biSizeImage;
  size_t entries = img.bits == 24 ? 0 : size_t{1} << img.bits;
  img.palette.resize(entries);
  if (entries) std::memcpy(img.palette.data(), dib + 40, 4 * entries);
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, giving 16 bytes.
  img.stride = ((static_cast<size_t>(img.width) * img.bits + 31) / 32) * 4;
  const uint8_t* rows = dib + 40 + 4 * entries;
  img.rows.assign(rows, rows + img.stride * static_cast<size_t>(img.height));
  plat_global_unlock(static_cast<PLAT_HGLOBAL>(memory));
  return img;
}

void ColourTest::SetUp() {
  IMG_set_statusbar(0, nullptr, 0);
  blocks_ = testsupport::live_blocks();
}

void ColourTest::TearDown() {
  // Handles must go before the blocks are counted, or each would look like a leak.
  for (int h : handles_) IMG_delete_bitmap(h);
  IMG_set_statusbar(0, nullptr, 0);
  EXPECT_EQ(testsupport::live_blocks(), blocks_);
}

int ColourTest::adopt(const testsupport::TestDib& dib) {
  int h = dib.make_handle();
  EXPECT_GE(h, 0);
  if (h >= 0) handles_.push_back(h);
  return h;
}

testsupport::TestDib uniform24(int width, int height, uint32_t rgb) {
  testsupport::TestDib d(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) d.set(x, y, rgb);
  return d;
}

testsupport::TestDib noise24(int width, int height, uint32_t seed) {
  testsupport::TestDib d(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      d.set(x, y, (seed >> 8) & 0xFFFFFF);
    }
  return d;
}

}  // namespace colourtest
