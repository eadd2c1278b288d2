// BMP decode and encode of 6000 x 4000 pictures at 24 and 8 bits against the floor of any codec
// of uncompressed rows, one memcpy of the pixel bytes, with both sides giving the same output
// (the DIB's rows, in the same order) into the same kind of memory, in two columns:
//  - fresh memory: the decode fills a new global block (what a decode allocates, page faults
//    included), the floor a new global block of the same size filled by one memcpy; the encode
//    writes into a malloc'd buffer not yet touched, the floor copies into one;
//  - touched memory: both write into a buffer kept from run to run (our decode through the line
//    sink, a row at a time, the floor one memcpy).
// The run-length encoder's ratio says what the coding costs on top of the copy.
#include <malloc.h>

#include "pairing.h"
#include "pictures.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// Read after the copies so that the compiler keeps them.
volatile uint8_t benchmark_sink;

struct Rows {
  uint8_t* out;
  size_t stride;
};
int sink_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int sink_line(uint8_t* line, void* user, int n, int bytes) {
  auto* r = static_cast<Rows*>(user);
  std::memcpy(r->out + r->stride * static_cast<size_t>(n), line, std::min<size_t>(static_cast<size_t>(bytes), r->stride));
  return 0;
}

// The decode into touched memory, and a check that it gives the picture's rows, top first.
void decode_into(const std::vector<uint8_t>& file, uint8_t* out, size_t stride) {
  Rows r{out, stride};
  IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0, sink_line, &r, sink_header);
}

void measure(const char* name, const bench::Picture& p) {
  char work[96];
  std::vector<uint8_t> file = bench::save_picture(p, IMG_TYPE_BMP);
  bench::require(bench::decodes_to(file, p), "the BMP file does not decode to its picture");
  std::vector<uint8_t> touched_ours(p.rows.size(), 1), touched_floor(p.rows.size(), 1);
  decode_into(file, touched_ours.data(), p.row_bytes);
  bench::require(touched_ours == p.rows, "the BMP's rows through the line sink are not the picture's");

  std::snprintf(work, sizeof work, "BMP decode %s, fresh memory", name);
  bench::pair_up(work, "alloc+memcpy", [&] { bench::decode_and_free(file); }, [&] { bench::fill_fresh_block(p); });
  std::snprintf(work, sizeof work, "BMP decode %s, touched memory", name);
  bench::pair_up(
      work, "memcpy", [&] { decode_into(file, touched_ours.data(), p.row_bytes); },
      [&] {
        std::memcpy(touched_floor.data(), p.rows.data(), p.rows.size());
        benchmark_sink = touched_floor[p.rows.size() / 2];
      });

  int handle = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  const size_t room = file.size() * 2;
  std::vector<uint8_t> out(room);
  auto encode_into = [&](uint8_t* buffer, int type) {
    return IMG_save_bitmap_mem_len(handle, buffer, static_cast<uint32_t>(room), type);
  };
  auto encode_fresh = [&](int type) {
    auto* buffer = static_cast<uint8_t*>(std::malloc(room));
    encode_into(buffer, type);
    benchmark_sink = buffer[file.size() / 2];
    std::free(buffer);
  };
  auto copy_into = [&](uint8_t* buffer) {
    std::memcpy(buffer, p.rows.data(), p.rows.size());
    benchmark_sink = buffer[p.rows.size() / 2];
  };
  auto copy_fresh = [&] {
    auto* buffer = static_cast<uint8_t*>(std::malloc(room));
    copy_into(buffer);
    std::free(buffer);
  };
  int n = encode_into(out.data(), IMG_TYPE_BMP);
  bench::require(n > 0 && bench::decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p),
                 "the saved BMP does not decode to its picture");
  std::snprintf(work, sizeof work, "BMP encode %s, fresh memory", name);
  bench::pair_up(work, "malloc+memcpy", [&] { encode_fresh(IMG_TYPE_BMP); }, copy_fresh);
  std::snprintf(work, sizeof work, "BMP encode %s, touched memory", name);
  bench::pair_up(work, "memcpy", [&] { encode_into(out.data(), IMG_TYPE_BMP); }, [&] { copy_into(out.data()); });
  if (p.bits == 8) {
    n = encode_into(out.data(), IMG_TYPE_BMP_RLE);
    bench::require(n > 0 && bench::decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p),
                   "the run-length BMP does not decode to its picture");
    std::snprintf(work, sizeof work, "BMP encode RLE8 %s, touched memory", name);
    bench::pair_up(work, "memcpy", [&] { encode_into(out.data(), IMG_TYPE_BMP_RLE); }, [&] { copy_into(out.data()); });
  }
  IMG_delete_bitmap(handle);
}

}  // namespace

int main() {
  // Every large malloc a fresh mapping, as glibc gives a first one: otherwise its sliding
  // threshold would hand the freed heap back, already touched, from the second run on.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  measure("24-bit photo", bench::grainy_photo(kWidth, kHeight, 24));
  measure("8-bit photo", bench::grainy_photo(kWidth, kHeight, 8));
  measure("8-bit runs", bench::run_pattern(kWidth, kHeight, 8));
  return 0;
}
