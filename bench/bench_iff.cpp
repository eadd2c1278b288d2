// ILBM decode and encode of 6000 x 4000 pictures at 24 and 8 bits (24 and 8 planes), against
// the floor of any decoder (a fresh global block of the DIB's size filled by one memcpy) and of
// any encoder (a memcpy of the pixel bytes into a buffer already touched), so each ratio says
// what the bit planes and ByteRun1 cost. Every file decodes back to its picture before anything
// is timed. The comparison with netpbm's ilbmtoppm and ppmtoilbm, whole programs, is
// bench/iff_peers.sh.
#include "pairing.h"
#include "pictures.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// Read after the copies so that the compiler keeps them.
volatile uint8_t benchmark_sink;

void measure(const char* name, const bench::Picture& p) {
  char work[96];
  std::vector<uint8_t> file = bench::save_picture(p, IMG_TYPE_IFF);
  bench::require(bench::decodes_to(file, p), "the ILBM file does not decode to its picture");
  std::snprintf(work, sizeof work, "ILBM decode %s", name);
  bench::pair_up(work, "alloc+memcpy", [&] { bench::decode_and_free(file); }, [&] { bench::fill_fresh_block(p); });

  int handle = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  int n = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_IFF);
  bench::require(n > 0 && bench::decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p),
                 "the saved ILBM does not decode to its picture");
  std::snprintf(work, sizeof work, "ILBM encode %s", name);
  bench::pair_up(
      work, "memcpy",
      [&] { IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_IFF); },
      [&] {
        std::memcpy(out.data(), p.rows.data(), p.rows.size());
        benchmark_sink = out[p.rows.size() / 2];
      });
  IMG_delete_bitmap(handle);
}

}  // namespace

int main() {
  measure("24-bit photo", bench::grainy_photo(kWidth, kHeight, 24));
  measure("24-bit runs", bench::run_pattern(kWidth, kHeight, 24));
  measure("8-bit photo", bench::grainy_photo(kWidth, kHeight, 8));
  measure("8-bit runs", bench::run_pattern(kWidth, kHeight, 8));
  return 0;
}
