// X bitmap: the reader of the X11 form (bytes) and the X10 form (16-bit words, low byte first)
// and the writer of the X11 form (save code 20). A set bit is foreground (black) and bit 0 of
// each value is the leftmost pixel, so a value becomes the DIB byte ~reverse(value).
//
// Leniency: the names in the "#define" lines are not checked (the first gives the width, the
// second the height, further ones such as hot spots are skipped); blank lines may stand before
// the array; "const" and "unsigned" may qualify its type; the first values may share the
// array's line; values may be decimal. Refused with -3: a missing or malformed size line, a
// size of 0 or above 1000000, no "static" array of char or short, and a value that is missing
// or not a number (which a file cut short also gives).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/x_text.h"
#include "coding/bit_reversal.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr int64_t kMaxSide = 1000000;

// "#define NAME NUMBER": the number, or -1.
int64_t define_value(std::string_view l) {
  if (!starts_with(l, "#define")) return -1;
  l.remove_prefix(7);
  if (l.empty() || (l[0] != ' ' && l[0] != '\t')) return -1;
  skip_blanks(l);
  size_t name = 0;
  while (name < l.size() && l[name] != ' ' && l[name] != '\t') ++name;
  if (name == 0) return -1;
  l.remove_prefix(name);
  if (l.empty()) return -1;
  int64_t v = read_number(l, kMaxSide);
  return v >= 1 && v <= kMaxSide ? v : -1;
}

bool take_word(std::string_view& s, std::string_view word) {
  skip_blanks(s);
  if (!starts_with(s, word)) return false;
  if (s.size() > word.size() && s[word.size()] != ' ' && s[word.size()] != '\t') return false;
  s.remove_prefix(word.size());
  return true;
}

// The array's values, one after another over any number of lines.
class Values {
 public:
  Values(TextLines& lines, std::string_view rest) : lines_(lines), rest_(rest) {}

  // The next value; false when it is missing or malformed.
  bool next(uint32_t* value) {
    for (;;) {
      while (!rest_.empty() && (rest_[0] == ',' || rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\r')) {
        rest_.remove_prefix(1);
      }
      if (!rest_.empty()) break;
      if (!lines_.next(&rest_)) return false;
    }
    int base = 10;
    if (rest_.size() > 1 && rest_[0] == '0' && (rest_[1] == 'x' || rest_[1] == 'X')) {
      base = 16;
      rest_.remove_prefix(2);
    }
    uint32_t v = 0;
    size_t n = 0;
    for (; n < rest_.size(); ++n) {
      int d = hex_value(rest_[n]);
      if (d < 0 || d >= base) break;
      v = (v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d)) & 0xFFFFFF;
    }
    if (n == 0) return false;
    rest_.remove_prefix(n);
    *value = v;
    return true;
  }

 private:
  TextLines& lines_;
  std::string_view rest_;
};

}  // namespace

int xbm_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  TextLines lines(fd);
  if (!lines.seek(start)) return kErrRead;
  std::string_view l;
  const int64_t width = lines.next(&l) ? define_value(l) : -1;
  const int64_t height = width > 0 && lines.next(&l) ? define_value(l) : -1;
  if (width < 1 || height < 1) return kErrBadHeader;
  bool have = lines.next(&l);
  while (have && (starts_with(l, "#define") || l.find_first_not_of(" \t\r") == std::string_view::npos)) {
    have = lines.next(&l);
  }
  if (!have || !starts_with(l, "static")) return kErrBadHeader;
  l.remove_prefix(6);
  take_word(l, "const");
  take_word(l, "unsigned");
  const bool x10 = take_word(l, "short");
  if (!x10 && !take_word(l, "char")) return kErrBadHeader;
  size_t brace = l.find('{');
  l = brace == std::string_view::npos ? std::string_view() : l.substr(brace + 1);

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
  image.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  if (int r = header(&image.bmi, user); r < 0) return r;

  const uint32_t dib_row = row_size(static_cast<int32_t>(width), 1);
  std::vector<uint8_t> row(dib_row);
  const size_t values = x10 ? static_cast<size_t>(width + 15) / 16 : static_cast<size_t>(width + 7) / 8;
  Values in(lines, l);
  for (int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (size_t i = 0; i < values; ++i) {
      uint32_t v;
      if (!in.next(&v)) return kErrBadHeader;
      if (x10) {
        row[2 * i] = static_cast<uint8_t>(~kReversedBits[v & 0xFF]);
        row[2 * i + 1] = static_cast<uint8_t>(~kReversedBits[(v >> 8) & 0xFF]);
      } else {
        row[i] = static_cast<uint8_t>(~kReversedBits[v & 0xFF]);
      }
    }
    if (int r = line(row.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

int xbm_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  if (h->biBitCount != 1) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  char text[128];
  int n = std::snprintf(text, sizeof text,
                        "#define untitled_width %d\n#define untitled_height %d\nstatic char untitled_bits[] = {\n",
                        static_cast<int>(h->biWidth), static_cast<int>(h->biHeight));
  if (!stream_write_all(fd, text, static_cast<size_t>(n))) return kErrWrite;
  // The file's set bits are the foreground, the darker colour: with the usual palette (black,
  // white) that is a DIB bit of 0, with white, black a bit of 1.
  const IMG_RGBQUAD* pal = palette_of(h);
  auto level = [](const IMG_RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; };
  const uint8_t flip = level(pal[0]) <= level(pal[1]) ? 0xFF : 0;
  const uint32_t dib_row = row_size(h->biWidth, 1);
  const size_t per_row = static_cast<size_t>(h->biWidth + 7) / 8;
  const int spare = static_cast<int>(8 * per_row - static_cast<size_t>(h->biWidth));
  const uint64_t total = per_row * static_cast<uint64_t>(h->biHeight);
  std::vector<uint8_t> row(dib_row);
  std::string out;
  uint64_t index = 0;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int32_t y = 0; y < h->biHeight; ++y) {
    if (int r = fetch(context, row.data(), y, static_cast<int>(dib_row)); r < 0) return r;
    out.clear();
    for (size_t i = 0; i < per_row; ++i, ++index) {
      uint8_t bits = static_cast<uint8_t>(row[i] ^ flip);
      if (i + 1 == per_row && spare > 0) bits &= static_cast<uint8_t>(0xFF << spare);  // no ink past the width
      const uint8_t v = kReversedBits[bits];
      if (index % 12 == 0) out += "    ";
      out += "0x";
      out += kDigits[v >> 4];
      out += kDigits[v & 15];
      out += index + 1 == total ? "};\n" : index % 12 == 11 ? ",\n" : ", ";
    }
    if (!stream_write_all(fd, out.data(), out.size())) return kErrWrite;
  }
  return kOk;
}

namespace {

bool is_xbm(const Probe& p) { return p.is(0, "#define", 7); }

constexpr TypeVariant kXbmVariants[] = {{20, "X bitmap", true, xbm_write, kDepth1}};

}  // namespace

const FormatRow kXbmFormat{.code = 20, .ext = "xbm", .probe = is_xbm, .read = xbm_read, .variants = kXbmVariants};

}  // namespace imgkit
