// Netpbm's PBM, PGM and PPM files, plain (P1-P3) and raw (P4-P6), and PAM (P7): the reader
// (several images in one file are pages; any maxval up to 65535 is scaled to 8 bits) and the
// writers of save code 46 (a black-and-white 1-bit image as P4, two greys or the 8-bit grey
// ramp as P5, everything else as P6, as pnmtopnm writes them) and 47 (the same pictures as PAM
// of TUPLTYPE BLACKANDWHITE, GRAYSCALE or RGB).
//
// PAM tuple types read: BLACKANDWHITE (1-bit), GRAYSCALE, RGB, CMYK (R = (1 - C)(1 - K), as
// ImageMagick converts it) and the _ALPHA forms of the first three, composited over white as
// PNG transparency is. Another TUPLTYPE is taken by its DEPTH (1 grey, 2 grey and alpha, 3 RGB,
// 4 RGB and alpha), as pamtopnm does.
//
// Leniency: comments may stand anywhere in the header, as netpbm allows; plain PBM digits need
// no white space between them. Refused with -3: a size of 0, a maxval of 0 or above 65535, or
// a sample above the maxval in plain files; a PAM header without WIDTH, HEIGHT, DEPTH (1 to 4)
// or MAXVAL, longer than 64 KB, or with a line it does not know. Data that end early give -12.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/block_writer.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr uint32_t kMaxValue = 65535;
constexpr int kPam = 7;
constexpr size_t kMaxPamHeader = 65536;

// What a PAM's tuples hold.
enum class Tuple { kGrey, kGreyAlpha, kRgb, kRgbAlpha, kCmyk, kBilevel };

struct PnmHeader {
  int kind = 0;  // 1..7
  int32_t width = 0, height = 0;
  uint32_t maxval = 1;
  uint32_t depth = 1;  // samples per pixel in the file
  Tuple tuple = Tuple::kGrey;
  bool plain() const { return kind <= 3; }
  // Packed bits of P1 and P4; a PAM's BLACKANDWHITE samples are whole bytes.
  bool packed_bilevel() const { return kind == 1 || kind == 4; }
  bool bilevel() const { return packed_bilevel() || (kind == kPam && tuple == Tuple::kBilevel); }
  bool colour() const {
    return kind == 3 || kind == 6 || (kind == kPam && (tuple == Tuple::kRgb || tuple == Tuple::kRgbAlpha || tuple == Tuple::kCmyk));
  }
  int bits() const { return bilevel() ? 1 : colour() ? 24 : 8; }
  int channels() const { return kind == kPam ? static_cast<int>(depth) : colour() ? 3 : 1; }
  size_t sample_bytes() const { return maxval > 255 ? 2 : 1; }
  uint64_t raw_bytes() const {
    if (packed_bilevel()) return uint64_t(height) * ((uint64_t(width) + 7) / 8);
    return uint64_t(height) * uint64_t(width) * static_cast<uint64_t>(channels()) * sample_bytes();
  }
};

// Skips white space and comments; the next byte, or -1.
int skip_space(StreamReader& in) {
  for (;;) {
    int c = in.next();
    if (c == '#') {
      while (c >= 0 && c != '\n' && c != '\r') c = in.next();
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    return c;
  }
}

// A decimal number after white space; false when there is none or it is too large.
bool number(StreamReader& in, uint32_t* out, int* after = nullptr) {
  int c = skip_space(in);
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0x7FFFFFFF) return false;
    c = in.next();
  }
  if (after) *after = c;
  *out = static_cast<uint32_t>(v);
  return true;
}

// One header line of a PAM, without its end of line; false at the end of the data or past
// the header's bound.
bool pam_line(StreamReader& in, std::string* line, size_t* budget) {
  line->clear();
  for (;;) {
    int c = in.next();
    if (c < 0) return false;
    if (*budget == 0) return false;
    --*budget;
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
}

// The PAM header after "P7": KEY value lines up to ENDHDR; the stream is left at the raster.
int read_pam_header(StreamReader& in, PnmHeader* h) {
  uint32_t w = 0, ht = 0, depth = 0, maxval = 0;
  std::string type, line;
  size_t budget = kMaxPamHeader;
  bool ended = false;
  while (!ended) {
    if (!pam_line(in, &line, &budget)) return budget == 0 ? kErrBadHeader : kErrRead;
    size_t at = line.find_first_not_of(" \t\r");
    if (at == std::string::npos || line[at] == '#') continue;
    size_t key_end = line.find_first_of(" \t\r", at);
    std::string key = line.substr(at, key_end == std::string::npos ? std::string::npos : key_end - at);
    std::string value;
    if (key_end != std::string::npos) {
      size_t v = line.find_first_not_of(" \t\r", key_end);
      size_t e = line.find_last_not_of(" \t\r");
      if (v != std::string::npos) value = line.substr(v, e - v + 1);
    }
    auto to_number = [&](uint32_t* out) {
      if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      uint64_t n = std::stoull(value);
      if (n > 0x7FFFFFFF) return false;
      *out = static_cast<uint32_t>(n);
      return true;
    };
    if (key == "ENDHDR") {
      ended = true;
    } else if (key == "WIDTH") {
      if (!to_number(&w)) return kErrBadHeader;
    } else if (key == "HEIGHT") {
      if (!to_number(&ht)) return kErrBadHeader;
    } else if (key == "DEPTH") {
      if (!to_number(&depth)) return kErrBadHeader;
    } else if (key == "MAXVAL") {
      if (!to_number(&maxval)) return kErrBadHeader;
    } else if (key == "TUPLTYPE") {
      type = value;
    } else {
      return kErrBadHeader;
    }
  }
  if (w == 0 || ht == 0 || maxval == 0 || maxval > kMaxValue || depth < 1 || depth > 4) return kErrBadHeader;
  struct Known {
    const char* name;
    Tuple tuple;
    uint32_t depth;
  };
  static constexpr Known kKnown[] = {
      {"BLACKANDWHITE", Tuple::kBilevel, 1}, {"GRAYSCALE", Tuple::kGrey, 1},
      {"RGB", Tuple::kRgb, 3},               {"BLACKANDWHITE_ALPHA", Tuple::kGreyAlpha, 2},
      {"GRAYSCALE_ALPHA", Tuple::kGreyAlpha, 2}, {"RGB_ALPHA", Tuple::kRgbAlpha, 4},
      {"CMYK", Tuple::kCmyk, 4},
  };
  static constexpr Tuple kByDepth[] = {Tuple::kGrey, Tuple::kGreyAlpha, Tuple::kRgb, Tuple::kRgbAlpha};
  h->tuple = kByDepth[depth - 1];
  for (const Known& k : kKnown) {
    if (type == k.name && depth == k.depth) h->tuple = k.tuple;
  }
  // Bilevel samples are 0 and 1; another maxval makes them grey levels.
  if (h->tuple == Tuple::kBilevel && maxval != 1) h->tuple = Tuple::kGrey;
  h->width = static_cast<int32_t>(w);
  h->height = static_cast<int32_t>(ht);
  h->maxval = maxval;
  h->depth = depth;
  return kOk;
}

// The header from "P"; the stream is left at the first raster byte (just past the single white
// space byte that ends the header of a raw file).
int read_header(StreamReader& in, PnmHeader* h) {
  uint8_t magic[2];
  if (!in.read(magic, 2)) return kErrRead;
  if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') return kErrBadHeader;
  h->kind = magic[1] - '0';
  if (h->kind == kPam) {
    int c = in.next();
    if (c == '\r') c = in.next();
    if (c != '\n') return c < 0 ? kErrRead : kErrBadHeader;
    return read_pam_header(in, h);
  }
  uint32_t w = 0, ht = 0, maxval = 1;
  int after = -1;
  if (!number(in, &w, &after)) return kErrBadHeader;
  if (!number(in, &ht, &after)) return kErrBadHeader;
  if (!h->bilevel() && !number(in, &maxval, &after)) return kErrBadHeader;
  if (w == 0 || ht == 0 || maxval == 0 || maxval > kMaxValue) return kErrBadHeader;
  if (after == '#') {
    // A comment right after the last number: the raster starts after its line.
    while (after >= 0 && after != '\n' && after != '\r') after = in.next();
  }
  h->width = static_cast<int32_t>(w);
  h->height = static_cast<int32_t>(ht);
  h->maxval = maxval;
  return kOk;
}

inline uint8_t scale(uint32_t v, uint32_t maxval) {
  return maxval == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// One row of samples (plain or raw) to a DIB row.
// raw and scratch are sized by the caller for one row.
int read_row(StreamReader& in, const PnmHeader& h, std::vector<uint8_t>& raw, std::vector<uint32_t>& scratch,
             uint8_t* row) {
  const size_t w = static_cast<size_t>(h.width);
  if (h.packed_bilevel()) {
    // PBM 1 is black; the library's 1-bit convention has 1 white.
    std::memset(row, 0, (w + 7) / 8);
    if (h.plain()) {
      for (size_t x = 0; x < w; ++x) {
        int c = skip_space(in);
        if (c < 0) return kErrRead;
        if (c != '0' && c != '1') return kErrBadHeader;
        if (c == '0') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    } else {
      if (!in.read(row, (w + 7) / 8)) return kErrRead;
      for (size_t i = 0; i < (w + 7) / 8; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    return kOk;
  }
  const size_t samples = w * static_cast<size_t>(h.channels());
  std::vector<uint32_t>& values = scratch;
  if (h.plain()) {
    for (size_t i = 0; i < samples; ++i) {
      if (!number(in, &values[i])) return in.next() < 0 ? kErrRead : kErrBadHeader;
      if (values[i] > h.maxval) return kErrBadHeader;
    }
  } else {
    if (!in.read(raw.data(), samples * h.sample_bytes())) return kErrRead;
    for (size_t i = 0; i < samples; ++i) {
      uint32_t v = h.sample_bytes() == 2 ? load_u16be(raw.data() + 2 * i) : raw[i];
      values[i] = v > h.maxval ? h.maxval : v;
    }
  }
  if (h.kind == kPam) {
    const uint64_t m = h.maxval;
    // Over white: v * a / m + m - a, in the file's levels.
    auto over_white = [m](uint64_t v, uint64_t a) { return static_cast<uint32_t>((v * a + (m - a) * m + m / 2) / m); };
    switch (h.tuple) {
      case Tuple::kBilevel:
        std::memset(row, 0, (w + 7) / 8);
        for (size_t x = 0; x < w; ++x) {
          if (values[x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));  // 1 is white, as ours
        }
        return kOk;
      case Tuple::kGrey:
      case Tuple::kGreyAlpha:
        for (size_t x = 0; x < w; ++x) {
          const size_t d = h.depth;
          uint32_t v = values[d * x];
          if (h.tuple == Tuple::kGreyAlpha) v = over_white(v, std::min<uint64_t>(values[d * x + 1], m));
          row[x] = scale(v, h.maxval);
        }
        return kOk;
      case Tuple::kRgb:
      case Tuple::kRgbAlpha:
      case Tuple::kCmyk:
        for (size_t x = 0; x < w; ++x) {
          const uint32_t* t = &values[static_cast<size_t>(h.depth) * x];
          uint32_t rgb[3] = {t[0], t[1], t[2]};
          if (h.tuple == Tuple::kCmyk) {
            for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint32_t>((m - t[c]) * (m - t[3]) / m);
          } else if (h.tuple == Tuple::kRgbAlpha) {
            for (uint32_t& c : rgb) c = over_white(c, std::min<uint64_t>(t[3], m));
          }
          row[3 * x] = scale(rgb[2], h.maxval);
          row[3 * x + 1] = scale(rgb[1], h.maxval);
          row[3 * x + 2] = scale(rgb[0], h.maxval);
        }
        return kOk;
    }
  }
  if (h.colour()) {
    for (size_t x = 0; x < w; ++x) {
      row[3 * x] = scale(values[3 * x + 2], h.maxval);
      row[3 * x + 1] = scale(values[3 * x + 1], h.maxval);
      row[3 * x + 2] = scale(values[3 * x], h.maxval);
    }
  } else {
    for (size_t x = 0; x < w; ++x) row[x] = scale(values[x], h.maxval);
  }
  return kOk;
}

// Passes over one image's raster, sample by sample for a plain file, so that a hostile size
// costs time only as far as the data go, never memory.
int skip_image(StreamReader& in, const PnmHeader& h) {
  if (!h.plain()) return in.skip(static_cast<size_t>(h.raw_bytes())) ? kOk : kErrRead;
  const uint64_t samples = uint64_t(h.width) * uint64_t(h.height) * static_cast<uint64_t>(h.channels());
  for (uint64_t i = 0; i < samples; ++i) {
    if (h.packed_bilevel()) {
      int c = skip_space(in);
      if (c < 0) return kErrRead;
      if (c != '0' && c != '1') return kErrBadHeader;
    } else {
      uint32_t v;
      if (!number(in, &v)) return kErrRead;
    }
  }
  return kOk;
}

// Moves to the header of image `page`; -11 when the file holds fewer.
int seek_page(StreamReader& in, int page, PnmHeader* h) {
  for (int k = 0;; ++k) {
    int c = skip_space(in);
    if (c < 0) return k == 0 ? kErrRead : kErrPage;
    if (!in.seek(in.tell() - 1)) return kErrRead;
    if (int r = read_header(in, h); r < 0) return k == 0 ? r : kErrPage;
    if (k == page) return kOk;
    if (skip_image(in, *h) < 0) return kErrPage;
  }
}

int pnm_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  StreamReader in(fd);
  int page = start_page(start);
  if (!in.seek(start_is_page(start) ? 0 : start)) return kErrRead;
  PnmHeader h;
  if (int r = seek_page(in, page, &h); r < 0) return r;
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, h.width, h.height, h.bits());
  default_palette(&image.bmi, "tiff");  // black and white, or the grey ramp
  if (int r = header(&image.bmi, user); r < 0) return r;
  const uint32_t dib_row = row_size(h.width, h.bits());
  const uint64_t samples = uint64_t(h.width) * static_cast<uint64_t>(h.channels());
  // Only a caller that takes any size gets this far with a huge one: refuse what cannot be real.
  if (samples * 4 + dib_row > (uint64_t{1} << 31)) return kErrMemory;
  std::vector<uint8_t> raw(static_cast<size_t>(samples * h.sample_bytes())), row(dib_row, 0);
  std::vector<uint32_t> scratch(static_cast<size_t>(samples));
  for (int32_t y = 0; y < h.height; ++y) {
    if (int r = read_row(in, h, raw, scratch, row.data()); r < 0) return r;
    if (int r = line(row.data(), user, y, static_cast<int>(dib_row)); r < 0) return r;
  }
  return kOk;
}

int pnm_page_count(int fd) {
  StreamReader in(fd);
  PnmHeader h;
  int pages = 0;
  while (seek_page(in, 0, &h) == kOk && skip_image(in, h) == kOk) ++pages;
  return pages > 0 ? pages : 1;
}


bool identity_grey(const IMG_RGBQUAD* pal) {
  for (int i = 0; i < 256; ++i) {
    if (pal[i].rgbRed != i || pal[i].rgbGreen != i || pal[i].rgbBlue != i) return false;
  }
  return true;
}

int luminance(const IMG_RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; }

bool is_grey(const IMG_RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }
bool is_black_or_white(const IMG_RGBQUAD& q) { return is_grey(q) && (q.rgbRed == 0 || q.rgbRed == 255); }

// How an image is stored: bits (PBM or BLACKANDWHITE), grey levels, or RGB.
enum class Stored { kBits, kGrey, kRgb };

Stored stored_as(const IMG_BITMAPINFOHEADER* h) {
  const IMG_RGBQUAD* pal = palette_of(h);
  if (h->biBitCount == 1) {
    // Bits hold black and white only; other pairs keep their levels or colours.
    if (is_black_or_white(pal[0]) && is_black_or_white(pal[1]) && pal[0].rgbRed != pal[1].rgbRed) return Stored::kBits;
    return is_grey(pal[0]) && is_grey(pal[1]) ? Stored::kGrey : Stored::kRgb;
  }
  return h->biBitCount == 8 && identity_grey(pal) ? Stored::kGrey : Stored::kRgb;
}

int write_netpbm(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context, bool pam) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const IMG_RGBQUAD* pal = palette_of(h);
  const Stored stored = stored_as(h);
  const bool pbm = stored == Stored::kBits && !pam;
  char head[128];
  int n;
  if (pam) {
    static const char* const kTypes[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB"};
    const int i = static_cast<int>(stored);
    n = std::snprintf(head, sizeof head, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                      h->biWidth, h->biHeight, stored == Stored::kRgb ? 3 : 1, stored == Stored::kBits ? 1 : 255,
                      kTypes[i]);
  } else if (pbm) {
    n = std::snprintf(head, sizeof head, "P4\n%d %d\n", h->biWidth, h->biHeight);
  } else {
    n = std::snprintf(head, sizeof head, "P%c\n%d %d\n255\n", stored == Stored::kGrey ? '5' : '6', h->biWidth, h->biHeight);
  }
  BlockWriter sink(fd);
  if (uint8_t* at = sink.room(static_cast<size_t>(n))) {
    std::memcpy(at, head, static_cast<size_t>(n));
    sink.commit(static_cast<size_t>(n));
  }

  const size_t w = static_cast<size_t>(h->biWidth);
  const uint32_t dib_row = row_size(h->biWidth, bits);
  const size_t out_bytes = pbm ? (w + 7) / 8 : stored == Stored::kRgb ? 3 * w : w;
  // PBM 1 is black: the darker palette entry's pixels get 1. PAM's BLACKANDWHITE 1 is white.
  const bool dark_is_zero = stored == Stored::kBits && luminance(pal[0]) <= luminance(pal[1]);
  std::vector<uint8_t> row(dib_row);
  auto index = [&](size_t x) -> int {
    if (bits == 8) return row[x];
    if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    return (row[x / 8] >> (7 - x % 8)) & 1;
  };
  for (int32_t y = 0; y < h->biHeight; ++y) {
    if (int r = fetch(context, row.data(), y, static_cast<int>(dib_row)); r < 0) return r;
    uint8_t* out = sink.room(out_bytes);
    if (!out) return kErrWrite;
    if (pbm) {
      for (size_t i = 0; i < out_bytes; ++i) out[i] = dark_is_zero ? static_cast<uint8_t>(~row[i]) : row[i];
      if (w % 8) out[out_bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));  // padding bits 0
    } else if (stored == Stored::kBits) {
      for (size_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(index(x) == (dark_is_zero ? 1 : 0));
    } else if (stored == Stored::kGrey) {
      if (bits == 8) std::memcpy(out, row.data(), w);
      else for (size_t x = 0; x < w; ++x) out[x] = pal[index(x)].rgbRed;
    } else {
      for (size_t x = 0; x < w; ++x) {
        IMG_RGBQUAD q;
        if (bits == 24) q = IMG_RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
        else q = pal[index(x)];
        out[3 * x] = q.rgbRed;
        out[3 * x + 1] = q.rgbGreen;
        out[3 * x + 2] = q.rgbBlue;
      }
    }
    sink.commit(out_bytes);
  }
  return sink.flush() ? kOk : kErrWrite;
}

int pnm_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  return write_netpbm(fd, h, fetch, context, false);
}
int pam_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  return write_netpbm(fd, h, fetch, context, true);
}

// "P", a digit 1 to 6, then white space; or "P7" and a line end, as PAM has it.
bool is_pnm(const Probe& p) {
  int d = p.at(1), s = p.at(2);
  if (p.at(0) != 'P') return false;
  if (d == '7') return s == '\n' || (s == '\r' && p.at(3) == '\n');
  return d >= '1' && d <= '6' && (s == ' ' || s == '\t' || s == '\n' || s == '\r' || s == '#');
}

constexpr TypeVariant kPnmVariants[] = {{IMG_TYPE_PNM, "PNM", true, pnm_write, kAnyDepth}};
constexpr const char* kPnmEndings[] = {"pbm", "pgm", "ppm", "pnm"};
constexpr TypeVariant kPamVariants[] = {{IMG_TYPE_PAM, "PAM", true, pam_write, kAnyDepth}};
constexpr const char* kPamEndings[] = {"pam"};

}  // namespace

const FormatRow kPnmFormat{
    .code = IMG_TYPE_PNM,
    .ext = "pnm",
    .probe = is_pnm,
    .read = pnm_read,
    .count_pages = pnm_page_count,
    .variants = kPnmVariants,
    .endings = kPnmEndings,
};

// The PAM writer's own save code; PAM files are detected and read by the PNM row.
const FormatRow kPamFormat{.code = IMG_TYPE_PAM, .ext = nullptr, .variants = kPamVariants, .endings = kPamEndings};

}  // namespace imgkit
