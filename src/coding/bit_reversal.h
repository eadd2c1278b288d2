// Bytes turned round, bit 0 for bit 7: how data stored least significant bit first (TIFF fill
// order 2, and the facsimile containers that follow it) become most significant first and back.
#pragma once

#include <array>
#include <cstdint>

namespace imgkit {

constexpr std::array<uint8_t, 256> make_bit_reversal_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kReversedBits = make_bit_reversal_table();

}  // namespace imgkit
