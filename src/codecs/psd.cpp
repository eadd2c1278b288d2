// Photoshop: the reader of the merged image (bitmap, grey, indexed, RGB, CMYK and Lab modes,
// raw or run-length, 8 bits a channel or 16 by their high bytes) and the raw writer of save
// code 41 (bitmap, indexed or RGB). Layers, masks and image resources are skipped.
//
// The merged image is stored plane by plane. The reader does not gather the planes: each
// channel's row lies at a known place (raw rows at fixed offsets, run-length rows where the
// byte-count table puts them), so every output row reads its channels' rows where they are.
// The working memory is a few rows and, for run-length data, one offset per row of each decoded
// channel, all from the tracked table.
//
// Leniency: the reserved bytes are ignored; a colour mode data block longer than the 768-byte
// table is skipped; a run-length row whose data end before it is full keeps zeros for the rest,
// and data beyond a full row are dropped; channels beyond those the mode needs (alpha, spot
// colours) are not read, so a file cut within them still decodes. Refused with -3 before the
// header callback: versions other than 1 (the large-document variant), depths other than the
// mode's (1 for bitmap, 8 for indexed, 8 or 16 for the others), modes the reader does not
// convert, fewer channels than the mode needs, and indexed files without a full colour table.
// Data that end early give -12.
//
// Bitmap-mode polarity: a set bit is black (ink on paper, as in a min-is-white TIFF). ImageMagick
// writes and reads the mode so, and so does the JavaScript reader ag-psd; Pillow alone reads a
// set bit as white. Rows are inverted into the library's 1-is-white convention, and the writer
// stores the darker palette colour as 1.
//
// Modes 7 (multichannel) and 8 (duotone) read their first channel as grey.
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "tiff/tiff_fields.h"

namespace imgkit {

namespace {

constexpr uint32_t kHeaderBytes = 26;
constexpr uint32_t kPaletteBytes = 768;
constexpr int kMaxChannels = 56;      // the format's own limit
constexpr int32_t kMaxSide = 300000;  // the large-document variant's limit; version 1 stops at 30000

enum Mode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMultichannel = 7, kDuotone = 8, kLab = 9 };

struct PsdHeader {
  int channels;
  int32_t height, width;
  int depth, mode;
  int used_channels() const { return mode == kCmyk ? 4 : mode == kRgb || mode == kLab ? 3 : 1; }
  int bits() const { return mode == kBitmap ? 1 : used_channels() > 1 ? 24 : 8; }
  size_t stored_row() const { return (static_cast<size_t>(depth) * static_cast<size_t>(width) + 7) / 8; }
};

int check_header(const PsdHeader& p, int version) {
  if (version != 1) return kErrBadHeader;
  if (p.channels < 1 || p.channels > kMaxChannels) return kErrBadHeader;
  if (p.width < 1 || p.height < 1 || p.width > kMaxSide || p.height > kMaxSide) return kErrBadHeader;
  switch (p.mode) {
    case kBitmap:
      if (p.depth != 1) return kErrBadHeader;
      break;
    case kIndexed:
      if (p.depth != 8) return kErrBadHeader;
      break;
    case kGrey:
    case kRgb:
    case kCmyk:
    case kLab:
    case kMultichannel:  // the first channel, as grey
    case kDuotone:       // the grey data under the inks
      if (p.depth != 8 && p.depth != 16) return kErrBadHeader;
      break;
    default: return kErrBadHeader;
  }
  return p.channels < p.used_channels() ? kErrBadHeader : kOk;
}

// A working block from the tracked table, given back when its owner's scope ends.
class TrackedBlock {
 public:
  explicit TrackedBlock(uint64_t size)
      : p_(size <= SIZE_MAX ? static_cast<uint8_t*>(tracked_alloc(static_cast<size_t>(size))) : nullptr) {}
  ~TrackedBlock() { tracked_free(p_); }
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;
  uint8_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_;
};

bool read_at(int fd, uint64_t offset, uint8_t* dst, size_t n) {
  if (offset > INT32_MAX || n > INT32_MAX) return false;
  if (stream_seek(fd, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset)) return false;
  return stream_read_full(fd, dst, static_cast<int>(n)) == static_cast<int>(n);
}

// PackBits into exactly `n` bytes: a count below 128 copies count + 1 bytes, one above repeats
// the next byte 257 - count times, 128 is nothing. Neither may run past the row or the input.
void unpack_row(const uint8_t* in, size_t in_size, uint8_t* out, size_t n) {
  size_t i = 0, o = 0;
  while (o < n && i < in_size) {
    int flag = in[i++];
    if (flag < 128) {
      size_t count = std::min({static_cast<size_t>(flag) + 1, n - o, in_size - i});
      std::memcpy(out + o, in + i, count);
      i += static_cast<size_t>(flag) + 1;
      o += count;
    } else if (flag > 128) {
      if (i == in_size) break;
      size_t count = std::min(static_cast<size_t>(257 - flag), n - o);
      std::memset(out + o, in[i++], count);
      o += count;
    }
  }
  std::memset(out + o, 0, n - o);
}

// Where each decoded channel's rows are and how they are read.
struct Planes {
  int fd;
  const PsdHeader& p;
  uint64_t data_start;
  bool run_length;
  const uint64_t* offsets = nullptr;  // run-length: row i of the decoded planes at offsets[i]
  uint8_t* packed = nullptr;          // one row's run-length bytes (a count is at most 65535)

  // Row r of channel c into out (stored_row bytes).
  int read_row(int c, int32_t r, uint8_t* out) const {
    const size_t n = p.stored_row();
    const uint64_t index = static_cast<uint64_t>(c) * static_cast<uint64_t>(p.height) + static_cast<uint64_t>(r);
    if (!run_length) return read_at(fd, data_start + index * n, out, n) ? kOk : kErrRead;
    const size_t count = static_cast<size_t>(offsets[index + 1] - offsets[index]);
    if (!read_at(fd, offsets[index], packed, count)) return kErrRead;
    unpack_row(packed, count, out, n);
    return kOk;
  }
};

// The row table of run-length data counts every channel of the file, decoded or not; the rows
// of the decoded planes come first.
int load_offsets(StreamReader& in, const PsdHeader& p, uint64_t* offsets) {
  const uint64_t rows = static_cast<uint64_t>(p.used_channels()) * static_cast<uint64_t>(p.height);
  uint64_t at = static_cast<uint64_t>(in.tell()) + 2 * static_cast<uint64_t>(p.channels) * static_cast<uint64_t>(p.height);
  for (uint64_t i = 0; i < rows; ++i) {
    offsets[i] = at;
    at += in.u16be();
  }
  offsets[rows] = at;
  return in.ok() ? kOk : kErrRead;
}

void bitmap_row(const uint8_t* stored, const PsdHeader& p, uint8_t* out) {
  const size_t n = p.stored_row();
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~stored[i]);
  if (int spare = static_cast<int>(8 * n - static_cast<size_t>(p.width)); spare > 0) {
    out[n - 1] &= static_cast<uint8_t>(0xFF << spare);
  }
}

// 16-bit samples keep their high (first) byte.
const uint8_t* eight_bit(uint8_t* samples, const PsdHeader& p) {
  if (p.depth == 16) {
    for (int32_t x = 0; x < p.width; ++x) samples[x] = samples[2 * x];
  }
  return samples;
}

void colour_row(uint8_t* const planes[4], const PsdHeader& p, uint8_t* out) {
  const uint8_t* c0 = eight_bit(planes[0], p);
  const uint8_t* c1 = eight_bit(planes[1], p);
  const uint8_t* c2 = eight_bit(planes[2], p);
  const size_t w = static_cast<size_t>(p.width);
  if (p.mode == kCmyk) {
    // Photoshop stores inks inverted (255 is none), so each colour is the product of the
    // inverted ink and the inverted black.
    const uint8_t* k = eight_bit(planes[3], p);
    for (size_t x = 0; x < w; ++x) {
      out[3 * x] = static_cast<uint8_t>(c2[x] * k[x] / 255);
      out[3 * x + 1] = static_cast<uint8_t>(c1[x] * k[x] / 255);
      out[3 * x + 2] = static_cast<uint8_t>(c0[x] * k[x] / 255);
    }
  } else if (p.mode == kLab) {
    // a and b are stored offset by 128; the conversion takes them signed.
    for (size_t x = 0; x < w; ++x) {
      const uint8_t lab[3] = {c0[x], static_cast<uint8_t>(c1[x] + 128), static_cast<uint8_t>(c2[x] + 128)};
      lab_to_bgr(lab, out + 3 * x);
    }
  } else {
    for (size_t x = 0; x < w; ++x) {
      out[3 * x] = c2[x];
      out[3 * x + 1] = c1[x];
      out[3 * x + 2] = c0[x];
    }
  }
}

int read_rows(const Planes& planes, const PsdHeader& p, IMG_LINE_CALLBACK line, void* user) {
  const int used = p.used_channels();
  const size_t stored = p.stored_row();
  const uint32_t dib_row = row_size(p.width, p.bits());
  TrackedBlock block(static_cast<uint64_t>(used) * stored + dib_row);
  if (!block) return kErrMemory;
  uint8_t* plane_rows[4] = {};
  for (int c = 0; c < used; ++c) plane_rows[c] = block.get() + static_cast<size_t>(c) * stored;
  uint8_t* out = block.get() + static_cast<size_t>(used) * stored;
  for (int32_t r = 0; r < p.height; ++r) {
    for (int c = 0; c < used; ++c) {
      if (int e = planes.read_row(c, r, plane_rows[c]); e < 0) return e;
    }
    if (p.mode == kBitmap) {
      bitmap_row(plane_rows[0], p, out);
    } else if (used == 1) {
      std::memcpy(out, eight_bit(plane_rows[0], p), static_cast<size_t>(p.width));
    } else {
      colour_row(plane_rows, p, out);
    }
    if (int e = line(out, user, r, static_cast<int>(dib_row)); e < 0) return e;
  }
  return kOk;
}

}  // namespace

int psd_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  if (start_is_page(start)) return kErrPage;  // one merged image per file
  StreamReader in(fd);
  if (!in.seek(start)) return kErrRead;
  uint8_t h[kHeaderBytes + 4];
  if (!in.read(h, sizeof h)) return kErrRead;
  PsdHeader p{};
  p.channels = load_u16be(h + 12);
  p.height = static_cast<int32_t>(load_u32be(h + 14));
  p.width = static_cast<int32_t>(load_u32be(h + 18));
  p.depth = load_u16be(h + 22);
  p.mode = load_u16be(h + 24);
  const uint32_t mode_data = load_u32be(h + 26);
  if (int r = check_header(p, load_u16be(h + 4)); r < 0) return r;
  if (p.mode == kIndexed && mode_data < kPaletteBytes) return kErrBadHeader;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, p.width, p.height, p.bits());
  if (p.mode == kIndexed) {
    uint8_t map[kPaletteBytes];
    if (!in.read(map, sizeof map)) return kErrRead;
    for (int i = 0; i < 256; ++i) image.palette[i] = IMG_RGBQUAD{map[512 + i], map[256 + i], map[i], 0};
    if (!in.skip(mode_data - kPaletteBytes)) return kErrRead;
  } else {
    if (!in.skip(mode_data)) return kErrRead;
    if (p.bits() != 24) default_palette(&image.bmi, "tiff");
  }
  if (int r = header(&image.bmi, user); r < 0) return r;

  if (!in.skip(in.u32be()) || !in.skip(in.u32be())) return kErrRead;  // image resources, layers
  const int compression = in.u16be();
  if (!in.ok()) return kErrRead;
  if (compression != 0 && compression != 1) return kErrBadHeader;  // the zip variants
  Planes planes{fd, p, static_cast<uint64_t>(in.tell()), compression == 1};
  if (!planes.run_length) return read_rows(planes, p, line, user);

  const uint64_t rows = static_cast<uint64_t>(p.used_channels()) * static_cast<uint64_t>(p.height);
  TrackedBlock offsets((rows + 1) * sizeof(uint64_t)), packed(65535);
  if (!offsets || !packed) return kErrMemory;
  planes.offsets = reinterpret_cast<const uint64_t*>(offsets.get());
  planes.packed = packed.get();
  if (int r = load_offsets(in, p, reinterpret_cast<uint64_t*>(offsets.get())); r < 0) return r;
  return read_rows(planes, p, line, user);
}

// ---- Writer

namespace {

// Whether a 1-bit image's bits must be inverted so that its darker colour is stored as 1: when
// palette entry 0 is the darker (the library's usual black, white).
bool psd_invert_mono(const IMG_RGBQUAD* palette) {
  auto level = [](const IMG_RGBQUAD& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; };
  return level(palette[0]) <= level(palette[1]);
}

// Each image row fetched and converted to one stored row.
template <class Convert>
int write_plane(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context, uint8_t* row,
                uint8_t* out, size_t out_bytes, Convert convert) {
  const uint32_t row_bytes = row_size(h->biWidth, h->biBitCount);
  for (int32_t n = 0; n < h->biHeight; ++n) {
    if (int r = fetch(context, row, n, static_cast<int>(row_bytes)); r < 0) return r;
    convert(row, out);
    if (!stream_write_all(fd, out, out_bytes)) return kErrWrite;
  }
  return kOk;
}

}  // namespace

int psd_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  const int bits = h->biBitCount;
  if (!valid_bit_count(bits)) return kErrDepth;
  if (h->biWidth < 1 || h->biHeight < 1) return kErrBadHeader;
  const bool indexed = bits == 4 || bits == 8;
  uint8_t head[kHeaderBytes + 4] = {'8', 'B', 'P', 'S', 0, 1};
  store_u16be(head + 12, bits == 24 ? 3 : 1);
  store_u32be(head + 14, static_cast<uint32_t>(h->biHeight));
  store_u32be(head + 18, static_cast<uint32_t>(h->biWidth));
  store_u16be(head + 22, bits == 1 ? 1 : 8);
  store_u16be(head + 24, bits == 24 ? kRgb : bits == 1 ? kBitmap : kIndexed);
  store_u32be(head + 26, indexed ? kPaletteBytes : 0);
  if (!stream_write_all(fd, head, sizeof head)) return kErrWrite;
  const IMG_RGBQUAD* pal = palette_of(h);
  if (indexed) {
    uint8_t map[kPaletteBytes] = {};
    for (int i = 0; i < (1 << bits); ++i) {
      map[i] = pal[i].rgbRed;
      map[256 + i] = pal[i].rgbGreen;
      map[512 + i] = pal[i].rgbBlue;
    }
    if (!stream_write_all(fd, map, sizeof map)) return kErrWrite;
  }
  const uint8_t sections[10] = {};  // no image resources, no layers, raw data
  if (!stream_write_all(fd, sections, sizeof sections)) return kErrWrite;

  const size_t w = static_cast<size_t>(h->biWidth);
  const uint32_t row_bytes = row_size(h->biWidth, bits);
  TrackedBlock block(static_cast<uint64_t>(row_bytes) + w);
  if (!block) return kErrMemory;
  uint8_t* row = block.get();
  uint8_t* out = row + row_bytes;
  switch (bits) {
    case 24:
      for (int plane = 0; plane < 3; ++plane) {
        const int from = 2 - plane;  // red, green, blue from blue, green, red
        int r = write_plane(fd, h, fetch, context, row, out, w, [&](const uint8_t* in, uint8_t* o) {
          for (size_t x = 0; x < w; ++x) o[x] = in[3 * x + static_cast<size_t>(from)];
        });
        if (r < 0) return r;
      }
      return kOk;
    case 8:
      return write_plane(fd, h, fetch, context, row, out, w, [&](const uint8_t* in, uint8_t* o) { std::memcpy(o, in, w); });
    case 4:
      return write_plane(fd, h, fetch, context, row, out, w, [&](const uint8_t* in, uint8_t* o) {
        for (size_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(x & 1 ? in[x / 2] & 15 : in[x / 2] >> 4);
      });
    default: {
      const size_t n = (w + 7) / 8;
      const uint8_t flip = psd_invert_mono(pal) ? 0xFF : 0;
      return write_plane(fd, h, fetch, context, row, out, n, [&](const uint8_t* in, uint8_t* o) {
        for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(in[i] ^ flip);
        if (int spare = static_cast<int>(8 * n - w); spare > 0) o[n - 1] &= static_cast<uint8_t>(0xFF << spare);
      });
    }
  }
}

namespace {

bool is_psd(const Probe& p) { return p.is(0, "8BPS", 4); }

constexpr TypeVariant kPsdVariants[] = {{41, "Photoshop", true, psd_write, kAnyDepth}};

}  // namespace

const FormatRow kPsdFormat{.code = 41, .ext = "psd", .probe = is_psd, .read = psd_read, .variants = kPsdVariants};

}  // namespace imgkit
