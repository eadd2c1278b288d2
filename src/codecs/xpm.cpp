// X pixmap: the reader (8-bit images up to 256 colours, 24-bit above) and the writer of save
// code 35 (images of up to 8 bits, one or two characters a pixel).
//
// A colour line is its code, exactly cpp characters (a space may be one of them), then keys
// with values: "c" (colour) wins over "g"/"g4" (grey), which wins over "m" (mono); "s" (a
// symbolic name) is skipped. A name runs over the words up to the next key, so names with
// spaces ("light goldenrod") are whole. Values are "#" with 3, 6, 9 or 12 hex digits (the high
// byte of each level) or names from the colour-name database; a name the database lacks, the
// transparent "None" among them, is black.
//
// Leniency: line 2 may say "static const char"; blank lines and lines beginning "/*" may
// stand anywhere among the strings; a string may be indented. A pixel row shorter than its
// width stops where its string ends and the missing pixels take entry 0, as an unknown code
// does. Refused with -3: wrong first lines, a size of 0 or above 1000000, no colours or more
// than 2^24, cpp outside 1..32, a line that should be a string and is not, a colour line
// shorter than its code, and a key that is not one of the above. A file that ends before its
// last row gives -12.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "codecs/x_text.h"
#include "codecs/xpm_colours.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr int64_t kMaxSide = 1000000;
constexpr int64_t kMaxColours = int64_t{1} << 24;
constexpr int kMaxCpp = 32;

bool take_word(std::string_view& s, std::string_view word) {
  skip_blanks(s);
  if (!starts_with(s, word)) return false;
  if (s.size() > word.size() && s[word.size()] != ' ' && s[word.size()] != '\t' && s[word.size()] != '*') return false;
  s.remove_prefix(word.size());
  return true;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

// The next string's text after its opening quote, skipping comment and blank lines.
int next_string(TextLines& lines, std::string_view* text) {
  std::string_view l;
  for (;;) {
    if (!lines.next(&l)) return lines.too_long() ? kErrBadHeader : kErrRead;
    skip_blanks(l);
    if (starts_with(l, "/*") || blank(l)) continue;
    if (l[0] != '"') return kErrBadHeader;
    l.remove_prefix(1);
    *text = l;
    return kOk;
  }
}

// "#" and hex digits: 6 or 12 (and X's 3 and 9) give the high byte of each level.
IMG_RGBQUAD hex_colour(std::string_view v) {
  const size_t digits = v.size();
  if (digits != 3 && digits != 6 && digits != 9 && digits != 12) return IMG_RGBQUAD{0, 0, 0, 0};
  for (char c : v) {
    if (hex_value(c) < 0) return IMG_RGBQUAD{0, 0, 0, 0};
  }
  const size_t group = digits / 3;
  uint8_t level[3];
  for (int i = 0; i < 3; ++i) {
    const char* g = v.data() + static_cast<size_t>(i) * group;
    level[i] = static_cast<uint8_t>(group == 1 ? hex_value(g[0]) * 17 : hex_value(g[0]) << 4 | hex_value(g[1]));
  }
  return IMG_RGBQUAD{level[2], level[1], level[0], 0};
}

struct ColourTable {
  int cpp = 1;
  std::string codes;  // sorted, cpp characters each
  std::vector<IMG_RGBQUAD> colours;
  // The last code found, reused while a row repeats it.
  size_t last = SIZE_MAX;

  size_t count() const { return colours.size(); }
  const char* code(size_t i) const { return codes.data() + i * static_cast<size_t>(cpp); }
  size_t find(const char* c) {
    const size_t n = static_cast<size_t>(cpp);
    if (last != SIZE_MAX && std::memcmp(code(last), c, n) == 0) return last;
    size_t lo = 0, hi = count();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      int r = std::memcmp(code(mid), c, n);
      if (r == 0) return last = mid;
      if (r < 0) lo = mid + 1; else hi = mid;
    }
    return 0;
  }
};

enum class Key { kNone, kColour, kGrey, kMono, kSymbol };

Key key_of(std::string_view w) {
  if (w == "c") return Key::kColour;
  if (w == "g" || w == "g4") return Key::kGrey;
  if (w == "m") return Key::kMono;
  if (w == "s") return Key::kSymbol;
  return Key::kNone;
}

struct ColourLine {
  ColourNames& names;
  bool names_loaded = false;

  IMG_RGBQUAD resolve(std::string_view v) {
    if (!v.empty() && v[0] == '#') return hex_colour(v.substr(1));
    if (!names_loaded) {
      names.load();
      names_loaded = true;
    }
    IMG_RGBQUAD q{0, 0, 0, 0};
    names.find(v, &q);
    return q;
  }

  // The keys and values after the code: the colour, or -3 for an unknown key.
  int parse(std::string_view rest, IMG_RGBQUAD* colour) {
    rest = rest.substr(0, rest.find('"'));
    std::vector<std::string_view> words;
    for (;;) {
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r')) rest.remove_prefix(1);
      if (rest.empty()) break;
      size_t n = rest.find_first_of(" \t\r");
      words.push_back(rest.substr(0, n));
      rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
    }
    bool have_colour = false, have_grey = false;
    *colour = IMG_RGBQUAD{0, 0, 0, 0};
    for (size_t i = 0; i < words.size();) {
      const Key key = key_of(words[i]);
      if (key == Key::kNone) return kErrBadHeader;
      // A number is one word; a name runs on to the next key.
      size_t end = i + 1;
      if (end < words.size() && words[end][0] == '#') {
        ++end;
      } else {
        while (end < words.size() && key_of(words[end]) == Key::kNone) ++end;
      }
      // The value's words, with their own spacing.
      std::string_view value;
      if (end > i + 1) {
        const char* first = words[i + 1].data();
        const char* last = words[end - 1].data() + words[end - 1].size();
        value = std::string_view(first, static_cast<size_t>(last - first));
      }
      const bool take = key == Key::kColour || (key == Key::kGrey && !have_colour) ||
                        (key == Key::kMono && !have_colour && !have_grey);
      if (take && !value.empty()) *colour = resolve(value);
      have_colour |= key == Key::kColour;
      have_grey |= key == Key::kGrey;
      i = end;
    }
    return kOk;
  }
};

int read_colours(TextLines& lines, int64_t ncolors, ColourTable* table) {
  const size_t cpp = static_cast<size_t>(table->cpp);
  ColourNames names;
  ColourLine parser{names};
  std::string codes;
  std::vector<IMG_RGBQUAD> colours;
  const size_t expected = static_cast<size_t>(std::min<int64_t>(ncolors, 4096));
  codes.reserve(expected * cpp);
  colours.reserve(expected);
  for (int64_t i = 0; i < ncolors; ++i) {
    std::string_view s;
    if (int r = next_string(lines, &s); r < 0) return r;
    if (s.size() < cpp || s.substr(0, cpp).find('"') != std::string_view::npos) return kErrBadHeader;
    IMG_RGBQUAD q;
    if (int r = parser.parse(s.substr(cpp), &q); r < 0) return r;
    codes.append(s.data(), cpp);
    colours.push_back(q);
  }
  std::vector<size_t> order(colours.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::memcmp(codes.data() + a * cpp, codes.data() + b * cpp, cpp) < 0;
  });
  table->codes.resize(codes.size());
  table->colours.resize(colours.size());
  for (size_t k = 0; k < order.size(); ++k) {
    std::memcpy(&table->codes[k * cpp], codes.data() + order[k] * cpp, cpp);
    table->colours[k] = colours[order[k]];
  }
  return kOk;
}

// Entries past the colours: with two colours 254 and 255 are black and white, with sixteen
// the last sixteen repeat the first, otherwise entry k repeats k mod n.
void fill_palette(const ColourTable& t, IMG_RGBQUAD* palette) {
  const size_t n = t.count();
  for (size_t k = 0; k < 256; ++k) palette[k] = t.colours[k % n];
  if (n == 2) {
    palette[254] = IMG_RGBQUAD{0, 0, 0, 0};
    palette[255] = IMG_RGBQUAD{255, 255, 255, 0};
  } else if (n == 16) {
    for (size_t k = 240; k < 256; ++k) palette[k] = t.colours[k - 240];
  }
}

}  // namespace

int xpm_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;
  TextLines lines(fd);
  if (!lines.seek(start)) return kErrRead;
  std::string_view l;
  if (!lines.next(&l) || !starts_with(l, "/* XPM */")) return kErrBadHeader;
  if (!lines.next(&l) || !starts_with(l, "static")) return kErrBadHeader;
  l.remove_prefix(6);
  take_word(l, "const");
  if (!take_word(l, "char")) return kErrBadHeader;

  std::string_view values;
  if (int r = next_string(lines, &values); r < 0) return r;
  const int64_t width = read_number(values, kMaxSide);
  const int64_t height = read_number(values, kMaxSide);
  const int64_t ncolors = read_number(values, kMaxColours);
  const int64_t cpp = read_number(values, kMaxCpp);
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return kErrBadHeader;
  if (ncolors < 1 || ncolors > kMaxColours || cpp < 1 || cpp > kMaxCpp) return kErrBadHeader;

  ColourTable table;
  table.cpp = static_cast<int>(cpp);
  if (int r = read_colours(lines, ncolors, &table); r < 0) return r;

  const int bits = table.count() <= 256 ? 8 : 24;
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, static_cast<int32_t>(width), static_cast<int32_t>(height), bits);
  if (bits == 8) fill_palette(table, image.palette);
  if (int r = header(&image.bmi, user); r < 0) return r;

  const uint32_t dib_row = row_size(static_cast<int32_t>(width), bits);
  std::vector<uint8_t> row(dib_row);
  const size_t n = static_cast<size_t>(cpp);
  for (int32_t y = 0; y < height; ++y) {
    std::string_view s;
    if (int r = next_string(lines, &s); r < 0) return r;
    s = s.substr(0, s.find('"'));
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
      const size_t index = (x + 1) * n <= s.size() ? table.find(s.data() + x * n) : 0;
      if (bits == 8) {
        row[x] = static_cast<uint8_t>(index);
      } else {
        const IMG_RGBQUAD& q = table.colours[index];
        row[3 * x] = q.rgbBlue;
        row[3 * x + 1] = q.rgbGreen;
        row[3 * x + 2] = q.rgbRed;
      }
    }
    if (int r = line(row.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

int xpm_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const int colours = 1 << bits;
  const int cpp = colours < 33 ? 1 : 2;
  std::string out = "/* XPM */\nstatic char *untitled[] = {\n/* width height ncolors cpp [x_hot] [y_hot] */\n";
  char text[96];
  std::snprintf(text, sizeof text, "\"%d %d %d %d -1 -1\",\n", static_cast<int>(h->biWidth),
                static_cast<int>(h->biHeight), colours, cpp);
  out += text;
  out += "/* colors */\n";
  const IMG_RGBQUAD* pal = palette_of(h);
  auto code = [cpp](int i, std::string& s) {
    if (cpp == 1) {
      s += static_cast<char>(94 + i);
    } else {
      s += static_cast<char>(94 + i / 32);
      s += static_cast<char>(94 + i % 32);
    }
  };
  for (int i = 0; i < colours; ++i) {
    out += '"';
    code(i, out);
    std::snprintf(text, sizeof text, "\tc #%02X%02X%02X\",\n", pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
    out += text;
  }
  out += "/* pixels */\n";
  if (!stream_write_all(fd, out.data(), out.size())) return kErrWrite;

  const uint32_t dib_row = row_size(h->biWidth, bits);
  std::vector<uint8_t> row(dib_row);
  for (int32_t y = 0; y < h->biHeight; ++y) {
    if (int r = fetch(context, row.data(), y, static_cast<int>(dib_row)); r < 0) return r;
    out.assign(1, '"');
    for (size_t x = 0; x < static_cast<size_t>(h->biWidth); ++x) {
      int v = bits == 8 ? row[x] : bits == 4 ? (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4) : (row[x / 8] >> (7 - x % 8)) & 1;
      code(v, out);
    }
    out += y + 1 == h->biHeight ? "\"};\n" : "\",\n";
    if (!stream_write_all(fd, out.data(), out.size())) return kErrWrite;
  }
  return kOk;
}

namespace {

bool is_xpm(const Probe& p) { return p.is(0, "/* XPM */", 9); }

constexpr TypeVariant kXpmVariants[] = {{35, "X pixmap", true, xpm_write, kDepth1 | kDepth4 | kDepth8}};

}  // namespace

const FormatRow kXpmFormat{.code = 35, .ext = "xpm", .probe = is_xpm, .read = xpm_read, .variants = kXpmVariants};

}  // namespace imgkit
