// libFuzzer target for the TIFF reader: pages 0 and 1 of the input through the reader with a
// sink that refuses pictures too large to build (as the bitmap builder would fail to allocate
// them), the page counter and the subtype probe.
#include <cstddef>
#include <cstdint>

#include "core/detect.h"
#include "core/stream.h"
#include "imgkit.h"

namespace {

int header(IMG_BITMAPINFOHEADER* h, void*) {
  uint64_t pixels = static_cast<uint64_t>(h->biWidth) * static_cast<uint64_t>(h->biHeight);
  return pixels > (uint64_t{1} << 24) ? IMG_ERR_MEMORY : 0;
}

int line(uint8_t* row, void* user, int, int bytes) {
  // Touch the whole row, so that a row shorter than it claims shows under the sanitizers.
  auto* sum = static_cast<unsigned*>(user);
  for (int i = 0; i < bytes; ++i) *sum += row[i];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned sum = 0;
  for (int page = 0; page < 2; ++page) {
    imgkit::memory_source_set_len(data, static_cast<uint32_t>(size));
    IMGLOW_decompress_bitmap(IMG_MEMORY_FILE, 0, page, line, &sum, header);
    imgkit::tracked_free_all();
  }
  imgkit::memory_source_set_len(data, static_cast<uint32_t>(size));
  imgkit::tiff_page_count(IMG_MEMORY_FILE);
  imgkit::memory_source_set_len(data, static_cast<uint32_t>(size));
  imgkit::tiff_subtype_probe(IMG_MEMORY_FILE);
  return 0;
}
