// Three bilevel and grey run-length formats that are read, never written: Microsoft Paint
// (version 2 in records, and the uncompressed version 1; 1 bit), Dr. Halo CUT (8 bits under a grey ramp) and MacPaint (576 x 720, 1 bit,
// PackBits, optionally behind a MacBinary header).
//
// MSP version 2 rows are where its line-length table puts them: a row of length 0 has no
// records and is blank (white), as Pillow reads it; a row's records end at its length.
//
// Leniency: CUT byte counts are taken modulo 65536 as written. Every record is clipped to its line; data that end before the last line
// give -12.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

namespace {

// Appends n bytes (a run of `value`, or literals read from `in`) to a line, dropping what does
// not fit.
struct LineFill {
  std::vector<uint8_t>& line;
  size_t limit;
  size_t got = 0;
  void run(int value, size_t n) {
    size_t take = std::min(n, limit - std::min(got, limit));
    std::memset(line.data() + got, value, take);
    got += take;
  }
  bool literal(StreamReader& in, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      int c = in.next();
      if (c < 0) return false;
      if (got < limit) line[got++] = static_cast<uint8_t>(c);
    }
    return true;
  }
};

int deliver_bilevel(IMG_HEADER_CALLBACK header, void* user, int32_t w, int32_t h) {
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, w, h, 1);
  default_palette(&image.bmi, "tiff");  // black, white
  return header(&image.bmi, user);
}

// ---- Microsoft Paint: version 1 stores its rows as they are (1 is white), version 2 in records
int msp_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t h[32];
  if (!in.seek(start) || !in.read(h, 32)) return kErrRead;
  int32_t w = load_u16le(h + 4), ht = load_u16le(h + 6);
  if (w < 1 || ht < 1) return kErrBadHeader;
  if (int r = deliver_bilevel(header, user, w, ht); r < 0) return r;
  if (h[0] == 'D') {
    const uint32_t dib_row = row_size(w, 1);
    std::vector<uint8_t> row(dib_row, 0);
    for (int32_t y = 0; y < ht; ++y) {
      if (!in.read(row.data(), static_cast<size_t>((w + 7) / 8))) return kErrRead;
      if (int r = line(row.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
    }
    return kOk;
  }
  std::vector<uint8_t> table(2 * static_cast<size_t>(ht));
  if (!in.read(table.data(), table.size())) return kErrRead;
  const uint32_t dib_row = row_size(w, 1);
  const size_t bytes = static_cast<size_t>((w + 7) / 8);
  std::vector<uint8_t> buffer(dib_row, 0);
  int64_t row_at = in.tell();
  for (int32_t y = 0; y < ht; ++y) {
    const size_t length = load_u16le(table.data() + 2 * static_cast<size_t>(y));
    if (length == 0) {
      std::fill(buffer.begin(), buffer.end(), 0);
      std::fill(buffer.begin(), buffer.begin() + static_cast<long>(bytes), 0xFF);
    } else {
      std::fill(buffer.begin(), buffer.end(), 0);
      if (!in.seek(row_at)) return kErrRead;
      LineFill fill{buffer, bytes};
      // Records up to the row's length: a literal of n bytes, or 00, a count and a value.
      size_t used = 0;
      while (used < length) {
        int n = in.next();
        if (n < 0) return kErrRead;
        if (n != 0) {
          if (!fill.literal(in, static_cast<size_t>(n))) return kErrRead;
          used += 1 + static_cast<size_t>(n);
          continue;
        }
        int count = in.next();
        if (count < 0) return kErrRead;
        // 00 00 ends the row's records, as some writers end each row (the value byte after
        // it may be missing).
        if (count == 0) break;
        int value = in.next();
        if (value < 0) return kErrRead;
        fill.run(value, static_cast<size_t>(count));
        used += 3;
      }
      row_at += static_cast<int64_t>(length);
    }
    if (int r = line(buffer.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

// ---- Dr. Halo CUT
int cut_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t h[6];
  if (!in.seek(start) || !in.read(h, 6)) return kErrRead;
  int32_t w = static_cast<int16_t>(load_u16le(h)), ht = static_cast<int16_t>(load_u16le(h + 2));
  if (w < 1 || ht < 1) return kErrBadHeader;
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, w, ht, 8);
  default_palette(&image.bmi, "tiff");
  if (int r = header(&image.bmi, user); r < 0) return r;
  const uint32_t dib_row = row_size(w, 8);
  std::vector<uint8_t> buffer(dib_row, 0);
  for (int32_t y = 0; y < ht; ++y) {
    uint8_t count_bytes[2];
    if (!in.read(count_bytes, 2)) return kErrRead;
    uint16_t count = load_u16le(count_bytes);
    std::fill(buffer.begin(), buffer.end(), 0);
    LineFill fill{buffer, static_cast<size_t>(w)};
    uint16_t used = 0;  // bytes consumed since the count, modulo 65536 as the count is
    while (used != count && static_cast<uint16_t>(count - used) < 0x8000) {
      int b = in.next();
      if (b < 0) return kErrRead;
      ++used;
      size_t n = static_cast<size_t>(b & 0x7F);
      if (b < 128) {
        if (!fill.literal(in, n)) return kErrRead;
        used = static_cast<uint16_t>(used + n);
      } else {
        int value = in.next();
        if (value < 0) return kErrRead;
        ++used;
        fill.run(value, n);
      }
    }
    if (int r = line(buffer.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

// ---- MacPaint
constexpr int32_t kMacWidth = 576, kMacHeight = 720;
constexpr size_t kMacLineBytes = 72;

int mac_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t mac_binary[128];
  if (!in.seek(start) || !in.read(mac_binary, 128)) return kErrRead;
  // Behind a MacBinary header the data fork is a whole MacPaint file: its own 512-byte header
  // comes first, then the packed lines.
  bool wrapped = std::memcmp(mac_binary + 65, "PNT", 3) == 0;
  if (!in.seek(int64_t{start} + (wrapped ? 128 + 512 : 512))) return kErrRead;
  if (int r = deliver_bilevel(header, user, kMacWidth, kMacHeight); r < 0) return r;
  std::vector<uint8_t> buffer(kMacLineBytes);
  for (int32_t y = 0; y < kMacHeight; ++y) {
    LineFill fill{buffer, kMacLineBytes};
    while (fill.got < kMacLineBytes) {
      int b = in.next();
      if (b < 0) return kErrRead;
      if (b < 128) {
        if (!fill.literal(in, static_cast<size_t>(b) + 1)) return kErrRead;
      } else {
        int value = in.next();
        if (value < 0) return kErrRead;
        fill.run(value, static_cast<size_t>((257 - b) % 256));
      }
    }
    // Set bits are black; delivered 1-bit rows have 1 white.
    for (uint8_t& v : buffer) v = static_cast<uint8_t>(~v);
    if (int r = line(buffer.data(), user, y, static_cast<int>(kMacLineBytes)); r < 0) return r;
  }
  return kOk;
}

// Version 2 ("LinS") and the uncompressed version 1 ("DanM").
bool is_msp(const Probe& p) { return p.is(0, "LinS", 4) || p.is(0, "DanM", 4); }
bool is_cut(const Probe& p) {
  if (p.length < 6 || p.at(4) != 0 || p.at(5) != 0) return false;
  int w = p.le16(0), h = p.le16(2);
  return w > 0 && w <= 4999 && h >= 0 && h <= 4999;
}
bool is_macpaint(const StreamProbe& s) {
  uint8_t b[kProbeSize];
  int got = probe_stream_at(s, 65, b);
  if (got <= 0) return false;
  Probe p{b, got};
  return p.is(0, "PNT", 3) || p.is(0, "\0\0\0\0", 4);
}

constexpr TypeVariant kMspVariants[] = {{30, "Microsoft Paint"}};
constexpr TypeVariant kCutVariants[] = {{31, "Dr. Halo CUT"}};
constexpr TypeVariant kMacPaintVariants[] = {{21, "MacPaint"}};

}  // namespace

const FormatRow kMspFormat{.code = 30, .ext = "msp", .probe = is_msp, .read = msp_read, .variants = kMspVariants};
const FormatRow kCutFormat{.code = 31, .ext = "cut", .probe = is_cut, .read = cut_read, .variants = kCutVariants};
const FormatRow kMacPaintFormat{
    .code = 21, .ext = "mac", .stream_probe = is_macpaint, .read = mac_read, .variants = kMacPaintVariants};

}  // namespace imgkit
