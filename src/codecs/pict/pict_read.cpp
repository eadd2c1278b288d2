// PICT reader. It does not draw QuickDraw: it walks the opcode stream, skips the drawing
// opcodes and decodes the bitmap opcodes (BitsRect, BitsRgn, PackBitsRect, PackBitsRgn,
// DirectBitsRect) into 1-, 4-, 8- or 24-bit rows. Several bitmap opcodes are stacked as bands
// from the top; a compressed QuickTime opcode holding JPEG data goes to the JPEG reader.
//
// Bitmaps are black on white with set bits black, so their rows are inverted under a (black,
// white) palette; pixel maps bring their own colour table and are taken as stored. Version 1
// opcodes follow each other and the pixel data directly, version 2 ones start on even offsets.
//
// Leniency: the 512-byte preamble and the picture size are ignored, and so are the header
// opcode's contents, transfer modes and regions. The walk ends quietly at any opcode it does
// not know the length of (end of picture included) and at the end of the data; a picture that
// decoded a band by then is good. Colour tables may hold more or fewer entries than the pixel
// size needs (the rest are skipped, missing ones are black). A band whose depth differs from
// the first band's is read past and left blank. Refused with -3 before anything is delivered:
// pixel sizes other than 1, 2, 4 and 8 in indexed maps, direct maps other than 16-bit pack type
// 3 (or 0) and 32-bit pack types 2 and 4 (or 0), and pictures without a width or a height.
// Pixel data that end inside a band give -12.
#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/pict/pict.h"
#include "codecs/pict/pict_packbits.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

constexpr uint32_t kPreamble = 512;
constexpr int kHeaderOpcodeBytes = 26;  // 0x0C00 and its 24 bytes
constexpr uint32_t kPixmapFlag = 0x8000;
// Rows shorter than this are stored as they are, without a byte count.
constexpr uint32_t kMinPackedRow = 8;
// Rows longer than this carry a 16-bit byte count, shorter ones a single byte.
constexpr uint32_t kByteCountLimit = 250;
constexpr int kScreenDpi = 72;

enum Opcode : uint32_t {
  kBitsRect = 0x90,
  kBitsRgn = 0x91,
  kPackBitsRect = 0x98,
  kPackBitsRgn = 0x99,
  kDirectBitsRect = 0x9A,
  kLongComment = 0xA1,
  kFirstUnknown = 0xF0,
  kVersion2Nop1 = 0x0130,
  kVersion2Nop2 = 0x0142,
  kCompressedQuickTime = 0x8200,
};

// Data bytes after each opcode below 0xF0 that the reader skips.
constexpr uint8_t kSkipBytes[kFirstUnknown] = {
    0, 10, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4,  // 0x00
    8, 1, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 6,   // 0x10
    8, 4, 6, 2, 0, 0, 0, 0, 5, 2, 2, 3, 2, 2, 2, 2,   // 0x20
    8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0,   // 0x30
    8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0,   // 0x40
    8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0,   // 0x50
    12, 12, 12, 12, 12, 12, 12, 12, 4, 4, 4, 4, 4, 4, 4, 4,  // 0x60
    10, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70
    10, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80
    0, 0, 4, 4, 4, 4, 4, 4, 0, 0, 0, 4, 4, 4, 4, 4,   // 0x90 (bitmap opcodes are read, not skipped)
    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 0xA0 (0xA1 is read)
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 0xB0
    24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xC0
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,   // 0xD0
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,   // 0xE0
};

struct Rect {
  int32_t top, left, bottom, right;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

Rect read_rect(StreamReader& in) {
  Rect r;
  r.top = in.i16be();
  r.left = in.i16be();
  r.bottom = in.i16be();
  r.right = in.i16be();
  return r;
}

// How the stored rows of one band become DIB rows.
enum class Pixels { Bitmap, Indexed, Direct16, Direct24, Planes };

struct Band {
  Pixels kind = Pixels::Bitmap;
  uint32_t row_bytes = 0;  // stored row length, flag bit masked off
  int pixel_size = 1;
  int bits = 1;            // DIB bit count
  int32_t width = 0, height = 0;
  uint32_t vres = 0;       // whole dots per inch
  // Indexed rows this short are stored as they are; direct rows are always packed.
  bool packed() const { return row_bytes >= kMinPackedRow || kind == Pixels::Direct16 || kind == Pixels::Direct24 || kind == Pixels::Planes; }
  size_t unit() const { return kind == Pixels::Direct16 ? 2 : kind == Pixels::Direct24 ? 3 : 1; }
  // The length that decides the size of a row's byte count: direct maps without their pad
  // bytes count three quarters of the stored length.
  uint32_t count_length() const {
    return kind == Pixels::Direct24 || kind == Pixels::Planes ? row_bytes * 3 / 4 : row_bytes;
  }
};

struct PictReader {
  PictReader(StreamReader& r, uint32_t s, IMG_LINE_CALLBACK l, void* u, IMG_HEADER_CALLBACK h)
      : in(r), start(s), line(l), user(u), header(h) {}

  StreamReader& in;
  uint32_t start;
  bool version2 = false;
  IMG_LINE_CALLBACK line;
  void* user;
  IMG_HEADER_CALLBACK header;
  int64_t estimate = 0;  // the image height as far as it is known
  bool started = false;  // the header went out
  IMG_IMAGEHEADER image{};
  uint32_t dib_row = 0;
  int64_t band_top = 0;  // the first row of the next band
  WorkBuffer<uint8_t> count_buffer, scratch, out;

  int walk();
  int bitmap_opcode(uint32_t opcode);
  int read_pixmap(bool direct, uint32_t row_word, Band& band, IMG_RGBQUAD* palette);
  int start_image(const Band& band, const IMG_RGBQUAD* palette, bool pixmap);
  int read_rows(const Band& band);
  void convert(const Band& band, size_t unpacked, uint8_t* row) const;
  void align() {
    if (version2 && ((in.tell() - start) & 1)) in.skip(1);
  }
};

int PictReader::read_pixmap(bool direct, uint32_t row_word, Band& band, IMG_RGBQUAD* palette) {
  band.row_bytes = row_word & ~kPixmapFlag;
  Rect bounds = read_rect(in);
  in.skip(2);  // version
  const int pack_type = in.u16be();
  in.skip(4 + 4);  // pack size, horizontal resolution
  band.vres = in.u32be() >> 16;
  in.skip(2);  // pixel type
  band.pixel_size = in.u16be();
  in.skip(2 + 2 + 4 + 4 + 4);  // component count and size, plane bytes, table handle, reserved
  if (!in.ok()) return kErrRead;
  band.width = bounds.width();
  band.height = bounds.height();
  if (direct) {
    if (band.pixel_size == 16 && (pack_type == 0 || pack_type == 3)) {
      band.kind = Pixels::Direct16;
    } else if (band.pixel_size == 32 && pack_type == 2) {
      band.kind = Pixels::Direct24;
    } else if (band.pixel_size == 32 && (pack_type == 0 || pack_type == 4)) {
      band.kind = Pixels::Planes;
    } else {
      return kErrBadHeader;
    }
    band.bits = 24;
    return kOk;
  }
  const int ps = band.pixel_size;
  if (ps != 1 && ps != 2 && ps != 4 && ps != 8) return kErrBadHeader;
  band.kind = Pixels::Indexed;
  band.bits = ps == 2 ? 4 : ps;
  // The table holds size + 1 entries, all of which are in the stream whatever the pixel size.
  in.skip(4 + 2);  // seed, flags
  const int entries = in.i16be() + 1;
  const int keep = 1 << band.bits;
  for (int i = 0; i < entries; ++i) {
    uint8_t e[8];
    if (!in.read(e, sizeof e)) return kErrRead;
    if (i < keep) palette[i] = IMG_RGBQUAD{e[6], e[4], e[2], 0};
  }
  return in.ok() ? kOk : kErrRead;
}

int PictReader::start_image(const Band& band, const IMG_RGBQUAD* palette, bool pixmap) {
  int64_t height;
  if (pixmap) {
    height = estimate;
    if (band.height != height) height = height * band.vres / kScreenDpi;
    else height = band.height;
    if (band.height == height + 1) height = band.height;
    if (band.row_bytes < kMinPackedRow) height = height * band.vres / kScreenDpi;
  } else {
    height = std::max<int64_t>(estimate, band.height);
  }
  // A frame that gives no height (or a resolution that scales it away) leaves the band's.
  if (height < 1) height = band.height;
  if (band.width < 1 || height < 1 || height > INT32_MAX) return kErrBadHeader;
  header_init(&image.bmi, band.width, static_cast<int32_t>(height), band.bits);
  std::memcpy(image.palette, palette, sizeof image.palette);
  dib_row = row_size(band.width, band.bits);
  if (dib_row == 0) return kErrBadHeader;
  started = true;
  return header(&image.bmi, user);
}

int PictReader::bitmap_opcode(uint32_t opcode) {
  const bool direct = opcode == kDirectBitsRect;
  if (direct) in.skip(4);  // base address
  const uint32_t row_word = in.u16be();
  if (!in.ok()) return kErrRead;
  Band band;
  IMG_RGBQUAD palette[256] = {};
  const bool pixmap = (row_word & kPixmapFlag) != 0 || direct;
  if (pixmap) {
    if (int r = read_pixmap(direct, row_word, band, palette); r < 0) return r;
  } else {
    band.row_bytes = row_word;
    Rect bounds = read_rect(in);
    band.width = bounds.width();
    band.height = bounds.height();
    palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
    palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  }
  in.skip(8 + 8 + 2);  // source and destination rectangles, transfer mode
  if (opcode == kBitsRgn || opcode == kPackBitsRgn) {
    // The size counts itself; a smaller one has nothing to skip.
    const int size = in.u16be();
    in.skip(static_cast<size_t>(std::max(0, size - 2)));
  }
  if (!in.ok()) return kErrRead;
  if (!started) {
    if (int r = start_image(band, palette, pixmap); r < 0) return r;
  }
  if (int r = read_rows(band); r < 0) return r;
  band_top += std::max(0, band.height);
  return kOk;
}

// Unpacked pixels of one band row to a DIB row of the band's depth.
void PictReader::convert(const Band& band, size_t unpacked, uint8_t* row) const {
  const uint8_t* s = scratch.data();
  const size_t w = static_cast<size_t>(std::max(0, band.width));
  switch (band.kind) {
    case Pixels::Bitmap:
      // QuickDraw's set bit is black, which is the palette's entry 0.
      for (size_t i = 0; i < (w + 7) / 8; ++i) row[i] = static_cast<uint8_t>(~s[i]);
      break;
    case Pixels::Indexed:
      if (band.pixel_size == 2) {
        for (size_t x = 0; x < w; ++x) {
          const unsigned v = s[x / 4] >> (6 - 2 * (x % 4)) & 3;
          row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x % 2 ? v : v << 4));
        }
      } else {
        std::memcpy(row, s, (w * static_cast<size_t>(band.pixel_size) + 7) / 8);
      }
      break;
    case Pixels::Direct16:
      for (size_t x = 0; x < w; ++x) {
        const unsigned v = s[2 * x] << 8 | s[2 * x + 1];
        row[3 * x] = static_cast<uint8_t>((v & 0x1F) << 3);
        row[3 * x + 1] = static_cast<uint8_t>((v >> 5 & 0x1F) << 3);
        row[3 * x + 2] = static_cast<uint8_t>((v >> 10 & 0x1F) << 3);
      }
      break;
    case Pixels::Direct24:
      for (size_t x = 0; x < w; ++x) {
        row[3 * x] = s[3 * x + 2];
        row[3 * x + 1] = s[3 * x + 1];
        row[3 * x + 2] = s[3 * x];
      }
      break;
    case Pixels::Planes: {
      // Four planes when the row holds them all (alpha first, and dropped), else red, green, blue.
      const uint8_t* red = s + (unpacked >= 4 * w ? w : 0);
      for (size_t x = 0; x < w; ++x) {
        row[3 * x] = red[2 * w + x];
        row[3 * x + 1] = red[w + x];
        row[3 * x + 2] = red[x];
      }
      break;
    }
  }
}

int PictReader::read_rows(const Band& band) {
  if (band.height <= 0 || band.width <= 0) return kOk;
  const uint64_t w = static_cast<uint64_t>(band.width);
  const uint64_t band_row = row_size64(band.width, band.bits);
  // Room for what the stored row holds and for what the conversion reads, whichever is more:
  // a narrow image's stored rows may be longer than its DIB rows, and a hostile one's shorter.
  uint64_t need = 4 * w;
  need = std::max<uint64_t>({need, band.row_bytes, band_row});
  if (!scratch.allocate(need) || !out.allocate(std::max<uint64_t>(band_row, dib_row))) return kErrMemory;
  // Counts are at most a word.
  if (band.packed() && !count_buffer && !count_buffer.allocate(0x10000)) return kErrMemory;
  const bool deliver = band.bits == image.bmi.biBitCount;
  const bool word_count = band.count_length() > kByteCountLimit;
  const int64_t data_start = in.tell();
  // Unpacked rows below the image are passed over in one step: rows of no bytes cost nothing
  // to read, and a file of many such bands must not take a loop per row.
  int32_t rows = band.height;
  if (!band.packed()) {
    rows = static_cast<int32_t>(std::clamp<int64_t>(image.bmi.biHeight - band_top, 0, band.height));
  }
  for (int32_t k = 0; k < rows; ++k) {
    std::memset(scratch.data(), 0, scratch.size());
    size_t unpacked;
    if (band.packed()) {
      const size_t count = word_count ? in.u16be() : in.u8();
      if (!in.ok()) return kErrRead;
      if (!in.read(count_buffer.data(), count)) return kErrRead;
      unpacked = pict_unpack(count_buffer.data(), count, band.unit(), scratch.data(), scratch.size());
    } else {
      if (!in.read(scratch.data(), band.row_bytes)) return kErrRead;
      unpacked = band.row_bytes;
    }
    const int64_t index = band_top + k;
    if (!deliver || index >= image.bmi.biHeight) continue;
    std::memset(out.data(), 0, out.size());
    convert(band, unpacked, out.data());
    if (int r = line(out.data(), user, static_cast<int>(index), static_cast<int>(dib_row)); r < 0) return r;
  }
  if (rows < band.height) in.skip(static_cast<size_t>(band.height - rows) * band.row_bytes);
  // Version 2 opcodes start on even offsets; version 1 ones follow the data directly.
  if (version2 && ((in.tell() - data_start) & 1)) in.skip(1);
  return kOk;
}

int PictReader::walk() {
  for (;;) {
    align();
    uint32_t opcode;
    if (version2) {
      uint8_t b[2];
      if (in.read_some(b, 2) != 2) break;
      opcode = static_cast<uint32_t>(b[0] << 8 | b[1]);
    } else {
      int b = in.next();
      if (b < 0) break;
      opcode = static_cast<uint32_t>(b);
    }
    if (opcode >= kBitsRect && opcode <= kDirectBitsRect && (opcode <= kBitsRgn || opcode >= kPackBitsRect)) {
      if (int r = bitmap_opcode(opcode); r < 0) return r;
    } else if (opcode == kLongComment) {
      // Kind and length are words in both versions, whatever the size of the opcode.
      in.skip(2);  // kind
      const size_t length = in.u16be();
      if (!in.ok()) break;
      in.skip(length);
    } else if (opcode == kCompressedQuickTime) {
      const uint32_t length = in.u32be();
      if (!in.ok()) break;
      const int64_t at = in.tell();
      // A picture that already delivered bands keeps them; the opcode is passed over.
      if (!started) {
        ScopedStream jpeg(stream_open_range(in.fd(), static_cast<uint32_t>(at), length));
        if (!jpeg.ok()) return kErrMemory;
        return jpeg_read(0, line, user, header, jpeg.fd());
      }
      if (!in.seek(at + length)) break;
    } else if (opcode == kVersion2Nop1 || opcode == kVersion2Nop2) {
      continue;
    } else if (opcode < kFirstUnknown) {
      in.skip(kSkipBytes[opcode]);
    } else {
      break;
    }
  }
  return started ? 1 : kErrDevice;  // -8: the picture holds no bitmap
}

}  // namespace

int pict_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // a picture holds one image
  StreamReader in(fd);
  if (!in.seek(int64_t{start} + kPreamble)) return kErrBadHeader;
  uint8_t head[12];
  if (!in.read(head, sizeof head)) return kErrBadHeader;
  const uint32_t version = static_cast<uint32_t>(head[10] << 8 | head[11]);
  PictReader r(in, start, line, user, header);
  if (version == 0x0011) {
    if (in.u16be() != 0x02FF || !in.ok()) return kErrBadHeader;
    r.version2 = true;
    in.skip(kHeaderOpcodeBytes);
  } else if (version != 0x1101) {
    return kErrBadHeader;
  }
  r.estimate = static_cast<int16_t>(head[6] << 8 | head[7]);  // the frame's bottom; its top taken as 0
  return r.walk();
}

}  // namespace imgkit
