// The GIF reader on arbitrary bytes. Besides the sanitizers' own checks it traps when the line
// sink protocol breaks (a row outside the image, a row twice, a short row) and, for small
// images read whole at 4 or 8 bits, when writing the rows with our writer and reading them back
// does not give the same pixels. A later page, composed on the logical screen, must deliver
// every row of its screen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"

namespace {

constexpr int64_t kRoundTripPixels = 1 << 18;

struct Sink {
  IMG_IMAGEHEADER header{};
  bool keep_rows = false;
  uint32_t row_bytes = 0;
  std::vector<uint8_t> seen;
  std::vector<uint8_t> pixels;  // rows top first, when kept
  int delivered = 0;
};

int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (h->biWidth < 1 || h->biHeight < 1 || h->biWidth > 0xFFFF || h->biHeight > 0xFFFF) __builtin_trap();
  if (h->biBitCount != 1 && h->biBitCount != 4 && h->biBitCount != 8 && h->biBitCount != 24) __builtin_trap();
  std::memcpy(&s->header, h, imgkit::kHeaderSize + imgkit::palette_size(h));
  s->row_bytes = imgkit::row_size(h->biWidth, h->biBitCount);
  s->seen.assign(static_cast<size_t>(h->biHeight), 0);
  s->keep_rows = h->biBitCount != 24 && int64_t{h->biWidth} * h->biHeight <= kRoundTripPixels;
  if (s->keep_rows) s->pixels.assign(size_t{s->row_bytes} * static_cast<size_t>(h->biHeight), 0);
  return 0;
}

int on_line(uint8_t* line, void* user, int n, int bytes) {
  auto* s = static_cast<Sink*>(user);
  if (n < 0 || static_cast<size_t>(n) >= s->seen.size() || s->seen[static_cast<size_t>(n)]) __builtin_trap();
  if (bytes != static_cast<int>(s->row_bytes)) __builtin_trap();
  s->seen[static_cast<size_t>(n)] = 1;
  ++s->delivered;
  if (s->keep_rows) std::memcpy(&s->pixels[size_t{s->row_bytes} * static_cast<size_t>(n)], line, s->row_bytes);
  return 0;
}

int fetch(void* context, uint8_t* buffer, int line, int bytes) {
  auto* s = static_cast<Sink*>(context);
  std::memcpy(buffer, &s->pixels[size_t{s->row_bytes} * static_cast<size_t>(line)], static_cast<size_t>(bytes));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Other formats reach their own readers through the same dispatch; they have targets of
  // their own, and the checks below are GIF's.
  if (size < 3 || std::memcmp(data, "GIF", 3) != 0) return 0;
  // Pages are composed on the logical screen, which a few bytes can make 65535 x 65535: such
  // screens take each unit seconds, so only screens of a size that keeps units quick are read.
  if (size < 10 || uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8) > (uint64_t{1} << 22)) return 0;
  Sink page;
  const int page_number = 1 + (data[size - 1] & 3);
  if (IMGLOW_decompress_bitmap_mem_len(data, static_cast<uint32_t>(size), page_number, on_line, &page, on_header) >= 0 &&
      page.delivered != page.header.bmi.biHeight) {
    __builtin_trap();
  }
  Sink first;
  int r = IMGLOW_decompress_bitmap_mem_len(data, static_cast<uint32_t>(size), 0, on_line, &first, on_header);
  if (r < 0 || !first.keep_rows || first.delivered != first.header.bmi.biHeight) return 0;
  if (first.header.bmi.biBitCount == 1) return 0;  // the writer takes 4 and 8 bits only

  // Twelve-bit codes for every pixel, sub-block lengths and the headers at most.
  const size_t pixel_count = static_cast<size_t>(first.header.bmi.biWidth) * static_cast<size_t>(first.header.bmi.biHeight);
  std::vector<uint8_t> file(4096 + pixel_count * 2);
  int n = IMGLOW_save_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), &first.header.bmi,
                                     IMG_TYPE_GIF, fetch, &first);
  if (n <= 0) __builtin_trap();
  Sink again;
  r = IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(n), 0, on_line, &again, on_header);
  if (r < 0 || again.delivered != first.delivered) __builtin_trap();
  if (again.header.bmi.biBitCount != first.header.bmi.biBitCount) __builtin_trap();
  if (std::memcmp(again.header.palette, first.header.palette, imgkit::palette_size(&first.header.bmi)) != 0) __builtin_trap();
  if (again.pixels != first.pixels) __builtin_trap();
  return 0;
}
