// PCX decode and encode of a 6000 x 4000 picture at 24 and 8 bits, beside a plain memcpy of the
// same bytes. Before timing, every file decodes back to the picture it was made from. The
// comparison with netpbm's pcxtoppm and ppmtopcx, whole programs, is bench/pcx_peers.sh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

struct Source {
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> rows;  // top line first
};

int fetch_rows(void* context, uint8_t* buffer, int line, int bytes) {
  auto* s = static_cast<const Source*>(context);
  std::memcpy(buffer, s->rows.data() + static_cast<size_t>(line) * static_cast<size_t>(bytes),
              static_cast<size_t>(bytes));
  return 0;
}

// A PCX file of a picture with some structure (so the run-length coder is not flattered).
const std::vector<uint8_t>& pcx_file(int bits) {
  static std::vector<uint8_t> files[25];
  std::vector<uint8_t>& file = files[bits];
  if (!file.empty()) return file;
  Source s;
  imgkit::header_init(&s.header.bmi, kWidth, kHeight, bits);
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) s.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  }
  uint32_t row = imgkit::row_size(kWidth, bits);
  s.rows.resize(static_cast<size_t>(row) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < row; ++x) s.rows[static_cast<size_t>(y) * row + x] = static_cast<uint8_t>((x / 7) ^ (y / 5));
  file.resize(2 * s.rows.size() + 2048);
  int n = IMGLOW_save_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), &s.header.bmi, IMG_TYPE_PCX,
                                     fetch_rows, &s);
  file.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // The decode must give the rows back before anything is timed.
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  bool same = h >= 0;
  if (same) {
    int32_t w, ht, b;
    auto* dib = static_cast<const uint8_t*>(plat_global_lock(IMG_bitmap_info(h, &w, &ht, &b)));
    const uint8_t* pixels = dib + 40 + (bits == 8 ? 1024 : 0);
    for (int32_t y = 0; y < kHeight && same; ++y) {
      same = std::memcmp(pixels + static_cast<size_t>(kHeight - 1 - y) * row, s.rows.data() + static_cast<size_t>(y) * row,
                         bits == 8 ? kWidth : 3 * kWidth) == 0;
    }
    plat_global_unlock(IMG_bitmap_info(h, &w, &ht, &b));
    IMG_delete_bitmap(h);
  }
  if (!same) file.clear();
  return file;
}

void set_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& file = pcx_file(static_cast<int>(state.range(0)));
  std::vector<uint8_t> copy(file.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, file.size());
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& file = pcx_file(static_cast<int>(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("the PCX file does not decode to its picture");
    return;
  }
  for (auto _ : state) {
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    if (h < 0) {
      state.SkipWithError("decode failed");
      break;
    }
    IMG_delete_bitmap(h);
  }
  set_rate(state, file.size());
}

void BM_Encode(benchmark::State& state) {
  int bits = static_cast<int>(state.range(0));
  int code = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& file = pcx_file(bits);
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  std::vector<uint8_t> out(file.size() * 2);
  for (auto _ : state) {
    int n = IMG_save_bitmap_mem_len(h, out.data(), static_cast<uint32_t>(out.size()), code);
    if (n < 0) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  IMG_delete_bitmap(h);
  set_rate(state, file.size());
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Args({24, IMG_TYPE_PCX})->Args({8, IMG_TYPE_PCX})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
