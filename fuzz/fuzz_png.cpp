// The PNG and PNM readers on arbitrary bytes through the memory decode.
#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace {

volatile unsigned g_sink;

// A header may claim a huge picture that a few bytes of data cannot fill; small pictures reach
// the same code.
int on_header(IMG_BITMAPINFOHEADER* h, void*) {
  return int64_t{h->biWidth} * h->biHeight > 4000000 ? IMG_ERR_MEMORY : 0;
}
int on_line(uint8_t* line, void* user, int, int bytes) {
  auto* sum = static_cast<unsigned*>(user);
  for (int i = 0; i < bytes; ++i) *sum += line[i];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Past detection straight away: a PNG signature or a netpbm magic.
  bool png = size >= 8 && data[0] == 0x89 && data[1] == 'P';
  bool pnm = size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
  if (!png && !pnm) return 0;
  unsigned sum = 0;
  for (int page = 0; page < (pnm ? 2 : 1); ++page) {
    IMGLOW_decompress_bitmap_mem_len(data, static_cast<uint32_t>(size), page, on_line, &sum, on_header);
  }
  g_sink = sum;
  return 0;
}
