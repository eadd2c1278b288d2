// Decode and encode of one picture in one format against the floors of any codec: for decoding
// a fresh global block of the DIB's size filled by one memcpy, for encoding a memcpy of the
// pixel bytes into a buffer already touched, so that each ratio says what the format's coding
// costs. The file and our saved file must decode back to the picture before anything is timed.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "pairing.h"
#include "pictures.h"

namespace bench {

// Read after the copies so that the compiler keeps them.
inline volatile uint8_t floor_sink;

inline void measure_against_floors(const char* format, int save_code, const char* name, const Picture& p) {
  char work[96], what[96];
  std::vector<uint8_t> file = save_picture(p, save_code);
  std::snprintf(what, sizeof what, "the %s file does not decode to its picture", format);
  require(decodes_to(file, p), what);
  std::snprintf(work, sizeof work, "%s decode %s", format, name);
  pair_up(work, "alloc+memcpy", [&] { decode_and_free(file); }, [&] { fill_fresh_block(p); });

  int handle = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  int n = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), save_code);
  std::snprintf(what, sizeof what, "the saved %s does not decode to its picture", format);
  require(n > 0 && decodes_to(std::vector<uint8_t>(out.begin(), out.begin() + n), p), what);
  std::snprintf(work, sizeof work, "%s encode %s", format, name);
  pair_up(
      work, "memcpy",
      [&] { IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), save_code); },
      [&] {
        std::memcpy(out.data(), p.rows.data(), p.rows.size());
        floor_sink = out[p.rows.size() / 2];
      });
  IMG_delete_bitmap(handle);
}

}  // namespace bench
