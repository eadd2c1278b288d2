// Byte-order loads and stores for file fields and bit windows. Every field of every format is
// read and written through these, byte by byte in the file's order, so the results are the
// same on any host; compilers turn the shifts into single loads (and a byte swap) where the
// host allows it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace imgkit {

inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t load_u16be(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }
inline uint32_t load_u32le(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t load_u32be(const uint8_t* p) {
  return p[3] | p[2] << 8 | p[1] << 16 | uint32_t{p[0]} << 24;
}
// The 8-byte forms feed bit windows and string tables in hot loops, where the compiler does
// not always fold the shifts of the narrower forms into one load: they are one load and, when
// the host's order differs, one swap.
inline uint64_t load_u64_native(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t load_u64le(const uint8_t* p) {
  uint64_t v = load_u64_native(p);
  return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}
inline uint64_t load_u64be(const uint8_t* p) {
  uint64_t v = load_u64_native(p);
  return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
}
// A field in the order a file declares (TIFF's "II" / "MM").
inline uint16_t load_u16(const uint8_t* p, bool big_endian) {
  return big_endian ? load_u16be(p) : load_u16le(p);
}
inline uint32_t load_u32(const uint8_t* p, bool big_endian) {
  return big_endian ? load_u32be(p) : load_u32le(p);
}

inline void store_u16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_u16be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void store_u32le(uint8_t* p, uint32_t v) {
  store_u16le(p, static_cast<uint16_t>(v));
  store_u16le(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void store_u32be(uint8_t* p, uint32_t v) {
  store_u16be(p, static_cast<uint16_t>(v >> 16));
  store_u16be(p + 2, static_cast<uint16_t>(v));
}
inline void store_u64le(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}
inline void store_u64be(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native != std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace imgkit
