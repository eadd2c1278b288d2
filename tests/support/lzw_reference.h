// A plain LZW encoder for test fixtures, in every variant the decoder reads: GIF's (least
// significant bit first, any root size), TIFF 6's (most significant bit first, the width
// growing one code early) and old-style TIFF's (least significant bit first, no early change).
// Written for clarity from the definition, with a map of strings, not for speed.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct LzwCoding {
  int root_bits = 8;
  bool msb_first = true;
  bool early_change = true;
  bool leading_clear = true;
  bool clear_when_full = true;  // a Clear once the table holds 4096 codes; else keep coding
};

std::vector<uint8_t> lzw_reference_encode(const std::vector<uint8_t>& data, const LzwCoding& coding);

}  // namespace testsupport
