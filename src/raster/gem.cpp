// GEM IMG reader: 1, 4 or 8 bit planes of pattern runs, solid runs and bit strings, with
// vertical replication of scan lines.
//
// Leniency: the pixel size fields are ignored. Refused with -3: plane counts other than 1, 4
// and 8. Runs and patterns are clipped to the scan line; replication past the last line is not
// delivered; data that end early give -12.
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

struct GemHeader {
  int planes, pattern_length;
  int32_t width, height;
  bool grey;  // 4 planes shown as grey levels (a selector in the optional 9th word)
};

// One scan line's records into `line` (planes x bytes per plane); the replication count of a
// vertical-replication record goes to *repeat.
int decode_scan_line(StreamReader& in, const GemHeader& g, std::vector<uint8_t>& line, size_t length, int* repeat) {
  size_t got = 0;
  *repeat = 1;
  std::vector<uint8_t> pattern(static_cast<size_t>(g.pattern_length));
  auto put = [&](const uint8_t* bytes, size_t n) {
    size_t take = std::min(n, length - got);
    if (take) std::memcpy(line.data() + got, bytes, take);
    got += take;
  };
  while (got < length) {
    int b = in.next();
    if (b < 0) return kErrRead;
    if (b == 0) {
      int k = in.next();
      if (k < 0) return kErrRead;
      if (k == 0) {
        uint8_t rep[2];
        if (!in.read(rep, 2)) return kErrRead;
        if (rep[0] == 0xFF) *repeat = rep[1];
        continue;
      }
      if (!pattern.empty() && !in.read(pattern.data(), pattern.size())) return kErrRead;
      for (int i = 0; i < k && got < length && !pattern.empty(); ++i) put(pattern.data(), pattern.size());
    } else if (b == 0x80) {
      int n = in.next();
      if (n < 0) return kErrRead;
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      if (n && !in.read(bytes.data(), bytes.size())) return kErrRead;
      put(bytes.data(), bytes.size());
    } else {
      size_t n = static_cast<size_t>(b & 0x7F);
      uint8_t fill = b & 0x80 ? 0xFF : 0x00;
      size_t take = std::min(n, length - got);
      std::memset(line.data() + got, fill, take);
      got += take;
    }
  }
  return kOk;
}

int gem_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  StreamReader in(fd);
  uint8_t h[16];
  if (!in.seek(start) || !in.read(h, 16)) return kErrRead;
  GemHeader g{};
  int header_words = load_u16be(h + 2);
  g.planes = load_u16be(h + 4);
  g.pattern_length = load_u16be(h + 6);
  g.width = load_u16be(h + 12);
  g.height = load_u16be(h + 14);
  if (header_words != 8) {
    uint8_t extra[2];
    if (!in.read(extra, 2)) return kErrRead;
    g.grey = (extra[1] & 0x80) != 0;
  }
  if ((g.planes != 1 && g.planes != 4 && g.planes != 8) || g.width < 1 || g.height < 1) return kErrBadHeader;
  // The image data begin after the header's words, however many it declares.
  if (!in.seek(int64_t{start} + 2 * int64_t{header_words})) return kErrRead;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, g.width, g.height, g.planes);
  default_palette(&image.bmi, g.planes == 4 && !g.grey ? "pcx" : "tiff");
  if (int r = header(&image.bmi, user); r < 0) return r;

  const uint32_t dib_row = row_size(g.width, g.planes);
  const size_t plane_bytes = static_cast<size_t>((g.width + 7) / 8);
  const size_t length = plane_bytes * static_cast<size_t>(g.planes);
  std::vector<uint8_t> scan(length), out(dib_row);
  const size_t w = static_cast<size_t>(g.width);
  for (int32_t y = 0; y < g.height;) {
    int repeat = 1;
    if (int r = decode_scan_line(in, g, scan, length, &repeat); r < 0) return r;
    std::fill(out.begin(), out.end(), 0xFF);
    if (g.planes == 1) {
      // GEM's set bits are black; the delivered 1-bit convention has 1 white.
      for (size_t i = 0; i < plane_bytes; ++i) out[i] = static_cast<uint8_t>(~scan[i]);
    } else if (g.planes == 4) {
      for (size_t x = 0; x < w; ++x) {
        int nibble = 15;
        for (int k = 0; k < 4; ++k) {
          if (scan[k * plane_bytes + x / 8] >> (7 - x % 8) & 1) nibble ^= 1 << k;
        }
        out[x / 2] = static_cast<uint8_t>(x % 2 ? (out[x / 2] & 0xF0) | nibble : (out[x / 2] & 0x0F) | nibble << 4);
      }
    } else {
      for (size_t x = 0; x < w; ++x) {
        int v = 255;
        for (int k = 0; k < 8; ++k) {
          if (scan[k * plane_bytes + x / 8] >> (7 - x % 8) & 1) v ^= 1 << (7 - k);
        }
        out[x] = static_cast<uint8_t>(v);
      }
    }
    for (int k = 0; k < std::max(repeat, 1) && y < g.height; ++k, ++y) {
      if (int r = line(out.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
    }
  }
  return kOk;
}

bool is_gem(const Probe& p) { return p.is(0, "\0\1\0", 3) && (p.at(3) == 8 || p.at(3) == 9); }

constexpr TypeVariant kGemVariants[] = {{28, "GEM IMG"}};

}  // namespace

const FormatRow kGemFormat{.code = 28, .ext = "img", .probe = is_gem, .read = gem_read, .variants = kGemVariants};

}  // namespace imgkit
