// libFuzzer target for the TIFF reader: page 0 and a later page of the input (chosen by its
// last byte among the pages the file has) through the reader with a sink that refuses large
// pictures, the page counter and the subtype probe.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "imgkit.h"
#include "tiff/tiff_read.h"

namespace {

// Decoding work grows with the picture a file announces, however small the file: a few
// megapixels and rows keep every run quick, which larger pictures would not make more telling.
int header(IMG_BITMAPINFOHEADER* h, void*) {
  uint64_t pixels = static_cast<uint64_t>(h->biWidth) * static_cast<uint64_t>(h->biHeight);
  return pixels > (uint64_t{1} << 22) || h->biHeight > 65536 ? IMG_ERR_MEMORY : 0;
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
  imgkit::ScopedStream source(imgkit::stream_open_memory(data, static_cast<uint32_t>(size)));
  if (!source.ok()) return 0;
  const int pages = imgkit::tiff_page_count(source.fd());
  // One page past the count, too: the reader must say -11 for it.
  const int later = size > 0 ? 1 + data[size - 1] % std::max(1, std::min(pages, 32)) : 1;
  for (int page : {0, later}) {
    imgkit::stream_seek(source.fd(), 0, 0);
    IMGLOW_decompress_bitmap(source.fd(), 0, page, line, &sum, header);
    imgkit::tracked_free_all();
  }
  imgkit::stream_seek(source.fd(), 0, 0);
  imgkit::tiff_subtype_probe(source.fd());
  return 0;
}
