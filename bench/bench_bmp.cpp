// BMP decode and encode of 6000 x 4000 pictures at 24 and 8 bits, against the floor of any
// decoder of uncompressed rows, a fresh global block of the DIB's size (what the decode
// allocates, page faults included) filled by one memcpy of the pixel bytes, then freed; and, for
// the 24-bit photo, a memcpy into memory already touched. The encoders write into a buffer that
// is already touched, and so does their floor, a memcpy of the pixel bytes into it; the
// run-length encoder's ratio says what the coding costs on top.
#include "pairing.h"
#include "pictures.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// Read after the copies so that the compiler keeps them.
volatile uint8_t benchmark_sink;

void measure(const char* name, const bench::Picture& p) {
  char work[96];
  std::vector<uint8_t> file = bench::save_picture(p, IMG_TYPE_BMP);
  bench::require(bench::decodes_to(file, p), "the BMP file does not decode to its picture");
  std::snprintf(work, sizeof work, "BMP decode %s", name);
  bench::pair_up(work, "alloc+memcpy", [&] { bench::decode_and_free(file); }, [&] { bench::fill_fresh_block(p); });
  std::vector<uint8_t> out(file.size() * 2);
  auto copy_pixels = [&] {
    std::memcpy(out.data(), p.rows.data(), p.rows.size());
    benchmark_sink = out[p.rows.size() / 2];
  };
  if (p.bits == 24) bench::pair_up(work, "memcpy", [&] { bench::decode_and_free(file); }, copy_pixels);

  int handle = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  auto encode = [&](int type) {
    return IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), type);
  };
  int n = encode(IMG_TYPE_BMP);
  bench::require(n > 0 && bench::decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p),
                 "the saved BMP does not decode to its picture");
  std::snprintf(work, sizeof work, "BMP encode %s", name);
  bench::pair_up(work, "memcpy", [&] { encode(IMG_TYPE_BMP); }, copy_pixels);
  if (p.bits == 8) {
    n = encode(IMG_TYPE_BMP_RLE);
    bench::require(n > 0 && bench::decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p),
                   "the run-length BMP does not decode to its picture");
    std::snprintf(work, sizeof work, "BMP encode RLE8 %s", name);
    bench::pair_up(work, "memcpy", [&] { encode(IMG_TYPE_BMP_RLE); }, copy_pixels);
  }
  IMG_delete_bitmap(handle);
}

}  // namespace

int main() {
  measure("24-bit photo", bench::grainy_photo(kWidth, kHeight, 24));
  measure("8-bit photo", bench::grainy_photo(kWidth, kHeight, 8));
  measure("8-bit runs", bench::run_pattern(kWidth, kHeight, 8));
  return 0;
}
