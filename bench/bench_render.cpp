// Display of a 1000 x 1000 grainy photo on memory devices: 1:1 on a true-colour device (tone
// table, line scaler, band output), stretched 2x, and through the Stucki path onto a mono
// device. The peer is the platform layer's own stretch blit of the same DIB onto the same
// device, nearest neighbour with no tone table, band or dither: the floor of getting those
// pixels there. On true-colour devices both must leave the same pixels; on the mono device the
// display dithers and the blit thresholds, so the display's mean level must be the picture's.
#include "pairing.h"
#include "pictures.h"

namespace {

constexpr int32_t kSide = 1000;

struct Shown {
  int handle;
  const IMG_BITMAPINFOHEADER* dib;  // the slot's DIB, for the blit
  double level;                     // the picture's mean level
};

Shown show(const bench::Picture& p) {
  size_t bytes = imgkit::kHeaderSize + imgkit::palette_bytes(p.bits) + p.rows.size();
  auto* dib = static_cast<IMG_BITMAPINFOHEADER*>(plat_global_lock(plat_global_alloc(bytes)));
  *dib = p.header.bmi;
  std::memcpy(imgkit::palette_of(dib), p.header.palette, imgkit::palette_bytes(p.bits));
  for (int32_t y = 0; y < p.height; ++y)
    std::memcpy(imgkit::dib_pixels(dib) + size_t{p.row_bytes} * static_cast<size_t>(p.height - 1 - y), p.row(y), p.row_bytes);
  int handle = IMG_create_handle_keep(dib);
  // Gamma 1 makes the tone table the identity, so that the display's pixels can be compared with
  // the blit's; the table is applied all the same.
  IMG_set_gamma(handle, 100);
  double sum = 0;
  for (int32_t y = 0; y < p.height; ++y)
    for (size_t x = 0; x < p.pixel_bytes(); ++x) sum += p.row(y)[x];
  return Shown{handle, dib, sum / static_cast<double>(p.pixel_bytes()) / p.height};
}

int blit(const Shown& s, PLAT_HDC dc, int32_t side) {
  return plat_stretch_dib_bits(dc, 0, 0, side, side, 0, 0, kSide, kSide, imgkit::dib_pixels(const_cast<IMG_BITMAPINFOHEADER*>(s.dib)),
                               reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(s.dib), PLAT_DIB_RGB_COLORS, PLAT_SRCCOPY);
}

std::vector<uint32_t> surface(PLAT_HDC dc, int32_t side) {
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(side) * static_cast<size_t>(side));
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) pixels.push_back(plat_get_pixel(dc, x, y));
  return pixels;
}

double mean_level(const std::vector<uint32_t>& pixels) {
  double sum = 0;
  for (uint32_t c : pixels) sum += (c & 0xFF) + (c >> 8 & 0xFF) + (c >> 16 & 0xFF);
  return sum / 3 / static_cast<double>(pixels.size());
}

void measure(const char* work, const Shown& s, int device_bits, int scale) {
  int32_t side = kSide * scale;
  PLAT_HDC dc = plat_create_memory_device(device_bits, side, side);
  auto display = [&] { return IMG_display_bitmap(s.handle, dc, 0, 0, side, side); };
  bench::require(display() >= 0, "the display failed");
  std::vector<uint32_t> ours = surface(dc, side);
  bench::require(blit(s, dc, side) > 0, "the blit failed");
  std::vector<uint32_t> floor = surface(dc, side);
  if (device_bits == 24)
    bench::require(ours == floor, "the display and the blit leave different pixels");
  else
    bench::require(std::abs(mean_level(ours) - s.level) < 0.03 * 255, "the dithered display's mean level is off");
  bench::pair_up(work, "platform blit", display, [&] { blit(s, dc, side); });
  plat_delete_memory_device(dc);
}

}  // namespace

int main() {
  Shown colour = show(bench::grainy_photo(kSide, kSide, 24));
  Shown grey = show(bench::grainy_photo(kSide, kSide, 8));
  measure("display 24-bit on true colour", colour, 24, 1);
  measure("display 8-bit on true colour", grey, 24, 1);
  measure("display 24-bit stretched 2x", colour, 24, 2);
    measure("display 8-bit Stucki on mono", grey, 1, 1);
  IMG_delete_bitmap(colour.handle);
  IMG_delete_bitmap(grey.handle);
  return 0;
}
