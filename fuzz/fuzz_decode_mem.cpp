// Any bytes through the memory decode entry, which reaches every registered reader: page 0,
// the page count, and for files of several pages (TIFF, DCX, GIF, icons, PNM) a later page
// chosen by the input's last byte, so that the composition of later pages is reached too.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace {

// Pictures above this are refused before the decode: a few bytes can describe a picture of
// gigabytes (run-length deltas fill it cheaply; a JPEG stream reads zeros past its end), which
// tells the fuzzer nothing new and, under the sanitizers, runs past the unit time limit (a 2 KB
// JPEG-in-TIFF of 256 x 57601 took 44 s).
constexpr uint64_t kMaxDibBytes = 8u << 20;

int measure(IMG_BITMAPINFOHEADER* header, void* user) {
  uint64_t w = header->biWidth > 0 ? static_cast<uint64_t>(header->biWidth) : 0;
  uint64_t h = header->biHeight > 0 ? static_cast<uint64_t>(header->biHeight) : 0;
  *static_cast<uint64_t*>(user) = (w * 3 + 4) * h;
  return IMG_ERR_NO_IMAGE;
}
int no_lines(uint8_t*, void*, int, int) { return IMG_ERR_NO_IMAGE; }

// Later pages reached: enough to pass every disposal and link in a chain, few enough that a
// file of thousands of tiny pages stays quick.
constexpr int kMaxPage = 16;

void decode(const uint8_t* data, uint32_t length, int page) {
  uint64_t bytes = 0;
  IMGLOW_decompress_bitmap_mem_len(data, length, page, no_lines, &bytes, measure);
  if (bytes > kMaxDibBytes) return;
  int handle = IMG_decompress_bitmap_mem_len(data, length, page);
  if (handle >= 0) IMG_delete_bitmap(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t length = static_cast<uint32_t>(size);
  decode(data, length, 0);
  const int pages = IMGLOW_get_pages_mem_len(data, length);
  if (pages > 1 && size > 0) decode(data, length, 1 + data[size - 1] % std::min(pages - 1, kMaxPage));
  return 0;
}
