// Checks every decoder gets: the file cut short at every length, and the file read through the
// caller's I/O hooks a few bytes at a time. Both decode through the public API, so detection,
// the reader and the DIB builder all see the odd input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// What one decode gave: the status (0 for a handle, else the negative code), the DIB's size and
// depth, and a hash over the whole packed DIB (header, palette, rows).
struct DecodeSummary {
  int status = 0;
  int width = 0, height = 0, bits = 0;
  uint64_t hash = 0;
  bool operator==(const DecodeSummary&) const = default;
  std::string describe() const;
};

// Decodes bytes held in memory (page as IMG_decompress_bitmap_mem_len takes it) and frees the
// handle.
DecodeSummary decode_summary(const std::vector<uint8_t>& file, int page = 0);

// Decodes the same bytes from a file read through IMGLOW_set_fileio hooks that hand out at most
// `slice` bytes per call; the hooks are removed afterwards.
DecodeSummary decode_in_slices(const std::vector<uint8_t>& file, int slice, int page = 0);

// The file decoded whole and through hooks giving 1, 7, 41 and 43 bytes a call agree.
::testing::AssertionResult slices_match_whole(const std::vector<uint8_t>& file, int page = 0);

// Cuts the file at every length below 4 KiB and at about 1500 lengths spread over the rest,
// and decodes each cut from memory. Each must give a negative code, or, where the format fills
// what is missing (allow_fill), succeed; nothing may crash, hang, or leave a handle or memory
// block behind. The whole file must decode.
::testing::AssertionResult truncation_sweep(const std::vector<uint8_t>& file, bool allow_fill = false,
                                            int page = 0);

}  // namespace testsupport
