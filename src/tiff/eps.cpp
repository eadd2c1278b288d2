// Encapsulated PostScript, type and save code 14, in two unrelated directions. Reading takes the
// TIFF preview a binary EPS header points at and hands it to the TIFF reader; the PostScript
// itself is never interpreted. Writing makes a small PostScript program that draws the bitmap
// from hexadecimal rows with `image` (1 bit) or `colorimage`.
//
// Leniency: only the magic and the TIFF preview's offset and length of the 30-byte binary header
// are read; the PostScript and metafile sections and the checksum are not looked at. Refused
// with -3: a wrong magic, no TIFF preview, and a preview that does not lie inside the file (as
// far as the stream knows its length) or that starts beyond 2^31, which the TIFF reader's start
// word cannot express as an offset.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"

namespace imgkit {

int tiff_read_entry(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

namespace {

constexpr uint8_t kMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr size_t kHeaderBytes = 28;  // up to the checksum, which is not read
constexpr size_t kTiffOffsetAt = 20;
constexpr size_t kTiffLengthAt = 24;

}  // namespace

int eps_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // the preview is one image
  StreamReader in(fd, kHeaderBytes);
  uint8_t h[kHeaderBytes];
  if (!in.seek(start) || !in.read(h, sizeof h)) return kErrBadHeader;
  for (size_t i = 0; i < sizeof kMagic; ++i) {
    if (h[i] != kMagic[i]) return kErrBadHeader;
  }
  const uint32_t offset = load_u32le(h + kTiffOffsetAt);
  const uint32_t length = load_u32le(h + kTiffLengthAt);
  if (offset == 0) return kErrBadHeader;
  const uint64_t at = uint64_t{start} + offset;
  // The start word's top bit asks for a page: a preview that far out cannot be addressed.
  if (at >= kPageFlag) return kErrBadHeader;
  if (const uint64_t size = stream_size(fd); size > 0 && at + length > size) return kErrBadHeader;
  int r = tiff_read_entry(static_cast<uint32_t>(at), line, user, header, fd);
  // A preview that is there but is no TIFF the reader takes is a damaged EPS, not an unknown
  // format: the file was recognised.
  return r == kErrFormat ? kErrDevice : r;
}

namespace {

// Text and hexadecimal rows through one buffer; every flush is checked, and once one fails
// nothing more is written.
class TextOut {
 public:
  explicit TextOut(int fd) : fd_(fd) {}
  bool ok() const { return ok_; }

  void put(const char* text, size_t n) {
    while (n > 0) {
      if (used_ == sizeof buf_) flush();
      if (!ok_) return;
      size_t take = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, text, take);
      used_ += take;
      text += take;
      n -= take;
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void line(const char* text) {
    put(text);
    put("\r\n", 2);
  }
  template <class... Args>
  void linef(const char* format, Args... args) {
    char text[256];
    int n = std::snprintf(text, sizeof text, format, args...);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
      ok_ = false;
      return;
    }
    put(text, static_cast<size_t>(n));
    put("\r\n", 2);
  }
  // Bytes as upper-case hexadecimal digits, high nibble first.
  void hex(const uint8_t* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n && ok_; ++i) {
      if (sizeof buf_ - used_ < 2) flush();
      buf_[used_++] = kDigits[bytes[i] >> 4];
      buf_[used_++] = kDigits[bytes[i] & 15];
    }
  }
  void flush() {
    if (ok_ && used_ > 0 && !stream_write_all(fd_, buf_, used_)) ok_ = false;
    used_ = 0;
  }

 private:
  int fd_;
  bool ok_ = true;
  size_t used_ = 0;
  char buf_[16384];
};

// The bytes a row is written as: 1-bit rows packed as they are, 4-bit pixels widened to a byte
// each (the palette procedure expands bytes), 8-bit indexes as they are, 24-bit pixels as red,
// green, blue.
uint64_t written_row_bytes(int64_t w, int bits) {
  switch (bits) {
    case 1: return (static_cast<uint64_t>(w) + 7) / 8;
    case 24: return 3 * static_cast<uint64_t>(w);
    default: return static_cast<uint64_t>(w);
  }
}

void written_row(const uint8_t* dib, uint8_t* out, size_t w, int bits, size_t bytes) {
  switch (bits) {
    case 4:
      for (size_t x = 0; x < w; ++x) out[x] = x & 1 ? dib[x / 2] & 15 : dib[x / 2] >> 4;
      break;
    case 24:
      for (size_t x = 0; x < w; ++x) {
        out[3 * x] = dib[3 * x + 2];
        out[3 * x + 1] = dib[3 * x + 1];
        out[3 * x + 2] = dib[3 * x];
      }
      break;
    default: std::memcpy(out, dib, bytes); break;
  }
}

void palette_lines(TextOut& out, const IMG_RGBQUAD* pal, int entries) {
  out.line("/pal <");
  for (int i = 0; i < entries; ++i) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "%02X%02X%02X", pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
    out.put(entry, 6);
    if ((i + 1) % 16 == 0 || i + 1 == entries) {
      out.put("\r\n", 2);
    } else {
      out.put(" ", 1);
    }
  }
  out.line("> def");
}

}  // namespace

int eps_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  const int32_t w = h->biWidth, height = h->biHeight;
  if (w < 1 || height < 1) return kErrBadHeader;
  const uint64_t dib_row = row_size64(w, bits);
  const uint64_t out_row = written_row_bytes(w, bits);
  // The fetch callback takes the row size as an int, and PostScript strings are shorter still.
  if (dib_row > INT32_MAX || out_row > INT32_MAX) return kErrBadHeader;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[dib_row]);
  std::unique_ptr<uint8_t[]> converted(bits == 4 || bits == 24 ? new (std::nothrow) uint8_t[out_row] : nullptr);
  if (!row || ((bits == 4 || bits == 24) && !converted)) return kErrMemory;

  // The picture is 2400 device pixels of 1/300 inch wide, whatever its width.
  const double s = 2400.0 / w;
  const auto big_w = static_cast<long long>(s * w);
  const auto big_h = static_cast<long long>(s * height);
  TextOut out(fd);
  out.line("%!PS-Adobe-2.0 EPSF-2.0");
  out.linef("%%%%BoundingBox: %d %d %lld %lld", 0, 0, big_w, big_h);
  out.line("gsave");
  out.line("/inch { 72 mul } def");
  out.linef("/pixel { 72 mul %d div } def", 300);
  out.linef("/imagetop { 10.75 inch %d pixel sub } def", 0);
  out.linef("/imagebottom { imagetop %lld pixel sub } def", big_h);
  out.linef("/imageleft { 0.25 inch %d pixel add } def", 0);
  out.linef("/picstr %llu string def", static_cast<unsigned long long>(out_row));
  out.line("imageleft imagebottom translate");
  out.linef("%lld pixel %lld pixel scale", big_w, big_h);
  if (bits == 1) {
    out.linef("%d %d %d [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop} image", w, height, 1, w, -height,
              height);
  } else if (bits == 24) {
    out.linef("%d %d %d [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop} false 3 colorimage", w, height, 8,
              w, -height, height);
  } else {
    // Indexes of a byte each, looked up as three bytes of colour in the palette string.
    palette_lines(out, palette_of(h), 1 << bits);
    out.linef("/rgbstr %llu string def", 3 * static_cast<unsigned long long>(out_row));
    out.line("/read_raw {currentfile picstr readhexstring pop} def");
    out.line("/read8_24 {");
    out.line("  read_raw");
    out.line("  /rgb_ndx 0 def");
    out.line("  {");
    out.line("     3 mul pal exch 3 getinterval rgbstr exch rgb_ndx exch putinterval");
    out.line("     /rgb_ndx rgb_ndx 3 add def");
    out.line("  } forall rgbstr");
    out.line("} def");
    out.linef("%d %d %d [%d 0 0 %d 0 %d] {read8_24} false 3 colorimage", w, height, 8, w, -height, height);
  }
  if (!out.ok()) return kErrWrite;

  for (int32_t n = 0; n < height; ++n) {
    if (int r = fetch(context, row.get(), n, static_cast<int>(dib_row)); r < 0) return r;
    const uint8_t* bytes = row.get();
    if (converted) {
      written_row(row.get(), converted.get(), static_cast<size_t>(w), bits, out_row);
      bytes = converted.get();
    }
    out.hex(bytes, out_row);
    out.put("\r\n", 2);
    if (!out.ok()) return kErrWrite;
  }
  out.line("grestore");
  out.line("showpage");
  out.flush();
  return out.ok() ? kOk : kErrWrite;
}

namespace {

bool is_eps(const Probe& p) { return p.is(0, "\xC5\xD0\xD3\xC6", 4); }
constexpr TypeVariant kEpsVariants[] = {{14, "Encapsulated PostScript", true, eps_write, kAnyDepth}};

}  // namespace

const FormatRow kEpsFormat{.code = 14, .ext = "eps", .probe = is_eps, .read = eps_read, .variants = kEpsVariants};

}  // namespace imgkit
