// The JPEG reader on arbitrary bytes through the memory decode, as an application reaches it.
#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace {

volatile unsigned g_sink;  // keeps the reads of every row alive

// A 20-byte header may claim 32767 x 32767 pixels, all decoded from the zeros past its end;
// that is the format, not a fault, and small pictures reach the same code.
int on_header(IMG_BITMAPINFOHEADER* h, void*) {
  return int64_t{h->biWidth} * h->biHeight > 4000000 ? IMG_ERR_MEMORY : 0;
}
// Reads every delivered byte, so that rows built from memory the decoder never wrote show up.
int on_line(uint8_t* line, void* user, int, int bytes) {
  auto* sum = static_cast<unsigned*>(user);
  for (int i = 0; i < bytes; ++i) *sum += line[i];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder only ever sees a JPEG when the data begin with SOI: start there so that the
  // fuzzer spends its time past detection.
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  unsigned sum = 0;
  IMGLOW_decompress_bitmap_mem_len(data, static_cast<uint32_t>(size), 0, on_line, &sum, on_header);
  g_sink = sum;
  return 0;
}
