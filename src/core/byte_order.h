// Byte-order loads and stores for file fields and bit windows. Every field of every format is
// read and written through these, byte by byte in the file's order, so the results are the
// same on any host; compilers turn the shifts into single loads (and a byte swap) where the
// host allows it.
#pragma once

#include <cstdint>

namespace imgkit {

inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t load_u16be(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }
inline uint32_t load_u32le(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t load_u32be(const uint8_t* p) {
  return p[3] | p[2] << 8 | p[1] << 16 | uint32_t{p[0]} << 24;
}
inline uint64_t load_u64le(const uint8_t* p) {
  return load_u32le(p) | uint64_t{load_u32le(p + 4)} << 32;
}
inline uint64_t load_u64be(const uint8_t* p) {
  return uint64_t{load_u32be(p)} << 32 | load_u32be(p + 4);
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
inline void store_u64be(uint8_t* p, uint64_t v) {
  store_u32be(p, static_cast<uint32_t>(v >> 32));
  store_u32be(p + 4, static_cast<uint32_t>(v));
}

}  // namespace imgkit
