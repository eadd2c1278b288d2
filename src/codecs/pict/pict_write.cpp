// PICT writer (save code 15): a version 2 picture holding one packed bitmap, a PackBitsRect
// pixel map with a colour table at 1, 4 and 8 bits, a DirectBitsRect of pack type 4 (red,
// green and blue planes) at 24 bits.
#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/pict/pict.h"
#include "codecs/pict/pict_packbits.h"
#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

// Frames are signed 16-bit, and the row-bytes field keeps its top bit for the pixel-map flag.
constexpr int32_t kMaxSide = 32767;
constexpr uint32_t kMaxRowBytes = 0x7FFF;
constexpr uint32_t kMinPackedRow = 8;     // shorter indexed rows are stored unpacked, as readers expect
constexpr size_t kByteCountLimit = 250;   // longer rows carry a 16-bit byte count
constexpr uint32_t kFixed72 = 72u << 16;  // 72.0 dpi as 16.16

// The header blocks, gathered before they are written: the preamble, the opcodes before the
// rows and a colour table of 256 entries fit with room to spare.
class Out {
 public:
  void u8(unsigned v) { bytes_[size_++] = static_cast<uint8_t>(v); }
  void u16(unsigned v) { u8(v >> 8); u8(v); }
  void u32(uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); }
  void zeros(size_t n) {
    std::fill_n(bytes_.begin() + static_cast<long>(size_), n, 0);
    size_ += n;
  }
  void rect(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    u16(static_cast<unsigned>(top));
    u16(static_cast<unsigned>(left));
    u16(static_cast<unsigned>(bottom));
    u16(static_cast<unsigned>(right));
  }
  bool flush(int fd) {
    bool ok = stream_write_all(fd, bytes_.data(), size_);
    size_ = 0;
    return ok;
  }

 private:
  std::array<uint8_t, 3072> bytes_{};
  size_t size_ = 0;
};

uint32_t pict_row_bytes(int bits, uint32_t w) {
  uint32_t r;
  switch (bits) {
    case 1: r = (w + 7) / 8; break;
    case 4: r = (w + 1) / 2; break;
    case 8: r = w; break;
    default: return 4 * w;
  }
  return (r + 1) & ~1u;
}

}  // namespace

int pict_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const int32_t width = h->biWidth, height = h->biHeight;
  // What the file's fields cannot describe is refused rather than written wrong.
  if (width > kMaxSide || height > kMaxSide) return kErrDepth;
  const uint32_t row_bytes = pict_row_bytes(bits, static_cast<uint32_t>(width));
  if (row_bytes > kMaxRowBytes) return kErrDepth;
  const bool direct = bits == 24;

  Out o;
  o.zeros(512);
  o.u16((row_bytes * static_cast<uint32_t>(height)) & 0xFFFF);
  o.rect(0, 0, height, width);
  o.u16(0x0011);
  o.u16(0x02FF);
  // Header opcode: version -1 with a fixed-point bounding box (left, top, right, bottom).
  o.u16(0x0C00);
  o.u16(0xFFFF);
  o.u16(0xFFFF);
  o.u32(0);
  o.u32(0);
  o.u32(static_cast<uint32_t>(width) << 16);
  o.u32(static_cast<uint32_t>(height) << 16);
  o.u32(0);
  o.u16(0x001E);  // default highlight
  o.u16(0x0001);  // clip region: the whole picture
  o.u16(10);
  o.rect(0, 0, height, width);
  if (direct) {
    o.u16(0x009A);
    o.u32(0);  // base address
  } else {
    o.u16(0x0098);
  }
  o.u16(row_bytes | 0x8000);
  o.rect(0, 0, height, width);
  o.u16(0);                 // version
  o.u16(direct ? 4 : 0);    // pack type
  o.u32(0);                 // pack size
  o.u32(kFixed72);
  o.u32(kFixed72);
  o.u16(direct ? 16 : 0);   // pixel type: RGB direct or indexed
  o.u16(direct ? 32 : static_cast<unsigned>(bits));
  o.u16(direct ? 3 : 1);    // component count
  o.u16(direct ? 8 : static_cast<unsigned>(bits));
  o.u32(0);                 // plane bytes
  o.u32(0);                 // colour table handle
  o.u32(0);                 // reserved
  if (!direct) {
    const IMG_RGBQUAD* pal = palette_of(h);
    const int entries = 1 << bits;
    o.u32(0);
    o.u16(0x8000);  // entries in order; the value field is not consulted
    o.u16(static_cast<unsigned>(entries - 1));
    // Each 8-bit level fills both bytes of its 16-bit value (x 257): readers that take the
    // high byte and readers that scale the value down both get the level back, where x 256
    // would turn 255 into 0xFF00, a shade below full.
    for (int i = 0; i < entries; ++i) {
      o.u16(0);
      o.u16(pal[i].rgbRed * 257u);
      o.u16(pal[i].rgbGreen * 257u);
      o.u16(pal[i].rgbBlue * 257u);
    }
  }
  o.rect(0, 0, height, width);  // source
  o.rect(0, 0, height, width);  // destination
  o.u16(0);                     // transfer mode: copy
  if (!o.flush(fd)) return kErrWrite;

  const size_t w = static_cast<size_t>(width);
  const uint32_t dib_row = row_size(width, bits);
  // Palette rows are the row bytes of the fetched row; 24-bit rows are planes of red, green
  // and blue, without the fourth plane the row-bytes value leaves room for.
  const size_t data_length = direct ? 3 * w : row_bytes;
  // Direct rows are always packed; indexed rows this short are stored as they are.
  const bool packed = direct || row_bytes >= kMinPackedRow;
  const bool word_count = data_length > kByteCountLimit;
  WorkBuffer<uint8_t> row(std::max<size_t>(dib_row, row_bytes)), data(data_length),
      packed_row(2 + pict_pack_bound(data_length));
  if (!row || !data || !packed_row) return kErrMemory;
  uint64_t written = 0;
  for (int32_t n = 0; n < height; ++n) {
    if (int r = fetch(context, row.data(), n, static_cast<int>(dib_row)); r < 0) return r;
    if (direct) {
      for (size_t x = 0; x < w; ++x) {
        data[x] = row[3 * x + 2];
        data[w + x] = row[3 * x + 1];
        data[2 * w + x] = row[3 * x];
      }
    } else {
      std::memcpy(data.data(), row.data(), data_length);
    }
    const uint8_t* out = data.data();
    size_t length = data_length;
    if (packed) {
      // The byte count goes in front of the packed data: a row of 250 bytes or less packs to
      // at most 253, which a single byte holds.
      const size_t head = word_count ? 2 : 1;
      const size_t body = pict_pack(data.data(), data_length, packed_row.data() + head);
      if (word_count) packed_row[0] = static_cast<uint8_t>(body >> 8);
      packed_row[head - 1] = static_cast<uint8_t>(body);
      out = packed_row.data();
      length = head + body;
    }
    if (!stream_write_all(fd, out, length)) return kErrWrite;
    written += length;
  }
  if (written & 1) o.u8(0);
  o.u16(0x00FF);
  return o.flush(fd) ? kOk : kErrWrite;
}

}  // namespace imgkit
