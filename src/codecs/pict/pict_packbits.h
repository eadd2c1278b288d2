// The run-length packing of PICT rows. It is PackBits with a twist: in direct pixel maps the
// repeated or literal unit is a whole 16-bit or 24-bit pixel, not a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

// Unpacks src[0, n) in units of `unit` bytes into dst, keeping at most `capacity` bytes; a
// unit cut off by the end of src ends the row. Returns how many bytes the data describe, which
// may be more than were kept.
size_t pict_unpack(const uint8_t* src, size_t n, size_t unit, uint8_t* dst, size_t capacity);

// The most bytes pict_pack makes of n: a flag byte per 127 literals, and one more for a literal
// group cut short by a run, which itself saves at least that byte.
constexpr size_t pict_pack_bound(size_t n) { return n + n / 127 + 2; }

// Packs src[0, n) (byte units) into out, which holds pict_pack_bound(n) bytes; the count made.
size_t pict_pack(const uint8_t* src, size_t n, uint8_t* out);

}  // namespace imgkit
