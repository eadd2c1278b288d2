// Display of a 1000 x 1000 picture on memory devices: 1:1 on a true-colour device (tone table,
// line scaler, band output), stretched 2x, and through the Stucki path onto a mono device.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

constexpr int32_t kSide = 1000;

int picture(int bits) {
  uint32_t row = imgkit::row_size(kSide, bits);
  size_t bytes = imgkit::kHeaderSize + imgkit::palette_bytes(bits) + static_cast<size_t>(row) * kSide;
  PLAT_HGLOBAL mem = plat_global_alloc(bytes);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  imgkit::header_init(h, kSide, kSide, bits);
  IMG_RGBQUAD* pal = imgkit::palette_of(h);
  for (uint32_t i = 0; i < imgkit::palette_bytes(bits) / 4; ++i) pal[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  uint8_t* px = imgkit::dib_pixels(h);
  for (size_t i = 0; i < static_cast<size_t>(row) * kSide; ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 3000);
  return IMG_create_handle_keep(dib);
}

void display(benchmark::State& state, int image_bits, int device_bits, int scale) {
  int h = picture(image_bits);
  int32_t side = kSide * scale;
  PLAT_HDC dc = plat_create_memory_device(device_bits, side, side);
  for (auto _ : state) benchmark::DoNotOptimize(IMG_display_bitmap(h, dc, 0, 0, side, side));
  state.SetItemsProcessed(state.iterations() * int64_t{side} * side);
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
}

void BM_Display24OnTrueColour(benchmark::State& s) { display(s, 24, 24, 1); }
void BM_Display8OnTrueColour(benchmark::State& s) { display(s, 8, 24, 1); }
void BM_Display24Stretched2x(benchmark::State& s) { display(s, 24, 24, 2); }
void BM_Display24OnPaletteDevice(benchmark::State& s) { display(s, 24, 8, 1); }
void BM_Display8StuckiOnMono(benchmark::State& s) { display(s, 8, 1, 1); }

BENCHMARK(BM_Display24OnTrueColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Display8OnTrueColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Display24Stretched2x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Display24OnPaletteDevice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Display8StuckiOnMono)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
