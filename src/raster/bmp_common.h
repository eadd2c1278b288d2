// What the Windows bitmap reader, its subtype test and its writers share: the record sizes and
// compression codes of the file, the rule that tells a Windows header from an OS/2 one, the
// resolution conversions and working buffers from the tracked table.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit::bmp {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kOs2HeaderBytes = 12;
constexpr uint32_t kWindowsHeaderBytes = 40;
// OS/2 2.x headers are 16 to 64 bytes; their first fields have the Windows layout, the
// missing ones read as zero. 64 is the only size at or above 40 that is not a Windows header.
constexpr uint32_t kOs2v2MinBytes = 16;
constexpr uint32_t kOs2v2FullBytes = 64;
constexpr uint32_t kCompressionOffset = 16;  // in the bitmap header

// Plain rows of one read or write: a 6000-pixel row is 18 000 bytes, and moving it alone would
// make a system call of every row.
constexpr size_t kRowsBlockBytes = size_t{1} << 18;

constexpr uint32_t kCompressNone = 0;
constexpr uint32_t kCompressRle8 = 1;
constexpr uint32_t kCompressRle4 = 2;
constexpr uint32_t kCompressBitFields = 3;  // OS/2 2.x: Huffman 1-D, which we do not decode
constexpr uint32_t kCompressAlphaBitFields = 6;
constexpr uint32_t kCompressRecords = 99;   // the library's private record format

constexpr double kMetresPerInch = 0.0254;
constexpr double kInchesPerMetre = 39.37007874015748;

// A Windows bitmap header (40 bytes and the later, longer versions), as opposed to OS/2's.
inline bool bmp_windows_header(uint32_t header_bytes) {
  return header_bytes >= kWindowsHeaderBytes && header_bytes != kOs2v2FullBytes;
}

// Rounded resolution conversions; hostile values saturate instead of overflowing.
inline int32_t bmp_rounded(double v) {
  v += 0.5;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Line buffers follow the library's rule for working buffers.
using TrackedBuffer = WorkBuffer<uint8_t>;

}  // namespace imgkit::bmp
