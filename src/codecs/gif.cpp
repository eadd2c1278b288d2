// GIF: the reader of the first image of a GIF87a or GIF89a file, and the writer of 4- and
// 8-bit images as single-image GIF87a files (save code 4).
//
// Leniency: the logical screen and the image position are ignored; only the first image is
// read and every extension is skipped unread (transparency, comments, animation). Data that
// stop early, an end code missing, or a code the table does not hold yet end the image with
// the rows decoded so far and success, as other decoders show such files; data that do not
// begin with a clear code, or repeat it, decode as giftopnm and Pillow decode them.
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/gif_lzw.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/save.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr size_t kScreenHeaderSize = 13;
constexpr size_t kDescriptorSize = 9;
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kTablePresent = 0x80;
constexpr uint8_t kInterlaced = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;
constexpr size_t kMaxSubBlock = 255;
constexpr int kMaxRootBits = kLzwMaxBits - 1;
// The decoder is asked for this many pixels at a time at least, so that narrow images do not
// pay a call per row.
constexpr size_t kPixelBatch = 65536;

using GifLzwDecoder = LzwDecoder<BitOrder::kLsbFirst>;

// A colour table of size code n holds 2^(n + 1) entries of red, green, blue.
size_t table_entries(int size_code) { return size_t{2} << size_code; }

// ---- Reader -------------------------------------------------------------------------------

// Concatenates the payload of the image's data sub-blocks. A zero-length block, the end of
// the stream or a block cut short ends the data (the bytes of a cut block still count).
struct SubBlockInput {
  StreamReader* in;
  bool ended = false;
  size_t total = 0;  // payload bytes handed out
};

size_t read_sub_blocks(void* context, uint8_t* buffer, size_t capacity) {
  auto* s = static_cast<SubBlockInput*>(context);
  size_t n = 0;
  while (!s->ended && capacity - n >= kMaxSubBlock) {
    int length = s->in->next();
    if (length <= 0) {
      s->ended = true;
      break;
    }
    size_t got = s->in->read_some(buffer + n, static_cast<size_t>(length));
    n += got;
    if (got < static_cast<size_t>(length)) s->ended = true;
  }
  s->total += n;
  return n;
}

// Row indexes in delivery order: top to bottom, or GIF's four interlace passes (every 8th row
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1), skipping empty passes.
class RowOrder {
 public:
  RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  int32_t row() const { return row_; }
  void advance() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    row_ += kPasses[pass_].step;
    while (row_ >= height_ && pass_ < 3) row_ = kPasses[++pass_].start;
  }

 private:
  struct Pass {
    int32_t start, step;
  };
  static constexpr Pass kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  int32_t height_;
  bool interlaced_;
  int pass_ = 0;
  int32_t row_ = 0;
};

// Packs one row of one-pixel-per-byte indexes into DIB order. Indexes above what the bit
// count holds are masked, so that they cannot spill into a neighbouring pixel.
void pack_row(const uint8_t* pixels, int32_t width, int bits, uint8_t* row, uint32_t row_bytes) {
  size_t used = 0;
  switch (bits) {
    case 8:
      std::memcpy(row, pixels, static_cast<size_t>(width));
      used = static_cast<size_t>(width);
      break;
    case 4:
      for (int32_t x = 0; x + 1 < width; x += 2) {
        row[used++] = static_cast<uint8_t>((pixels[x] & 15) << 4 | (pixels[x + 1] & 15));
      }
      if (width & 1) row[used++] = static_cast<uint8_t>((pixels[width - 1] & 15) << 4);
      break;
    default:
      for (int32_t x = 0; x < width; x += 8) {
        uint8_t b = 0;
        int32_t n = std::min<int32_t>(8, width - x);
        for (int32_t i = 0; i < n; ++i) b |= static_cast<uint8_t>((pixels[x + i] & 1) << (7 - i));
        row[used++] = b;
      }
      break;
  }
  std::memset(row + used, 0, row_bytes - used);
}

// Moves the stream past the extensions of a GIF89a file, or scans a GIF87a file for the image
// separator (87a defines no extensions, so anything before the separator is skipped unread).
int find_image(StreamReader& in, bool version89) {
  int b = in.next();
  if (version89 && b == kExtensionIntroducer) {
    while (b == kExtensionIntroducer) {
      if (in.next() < 0) return kErrBadHeader;  // the label
      for (;;) {
        int length = in.next();
        if (length < 0) return kErrBadHeader;
        if (length == 0) break;
        in.skip(static_cast<size_t>(length));
      }
      b = in.next();
      if (b < 0) return kErrBadHeader;
    }
    return kOk;  // the byte after the last extension is taken for the separator
  }
  while (b != kImageSeparator) {
    if (b < 0) return kErrBadHeader;
    b = in.next();
  }
  return kOk;
}

int bits_for_colours(size_t colours) { return colours <= 2 ? 1 : colours <= 16 ? 4 : 8; }

int32_t u16_at(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header,
             int fd) {
  StreamReader in(fd);
  // A page request reads the first image from where the dispatch put the stream.
  if (!start_is_page(start) && !in.seek(start)) return kErrRead;

  uint8_t screen[kScreenHeaderSize];
  if (in.read_some(screen, sizeof screen) < sizeof screen) return kErrRead;
  const bool version89 = screen[3] == '8' && screen[4] == '9';
  const bool has_global = screen[10] & kTablePresent;
  const int global_code = screen[10] & kTableSizeMask;
  uint8_t global_table[3 * 256];
  if (has_global) {
    size_t bytes = 3 * table_entries(global_code);
    if (in.read_some(global_table, bytes) < bytes) return kErrRead;
  }

  int r = find_image(in, version89);
  if (r < 0) return r;

  // The descriptor is followed by the local colour table, when there is one, and only then by
  // the LZW minimum code size.
  uint8_t descriptor[kDescriptorSize];
  if (in.read_some(descriptor, sizeof descriptor) < sizeof descriptor) return kErrRead;
  const int32_t width = u16_at(descriptor + 4);
  const int32_t height = u16_at(descriptor + 6);
  const uint8_t flags = descriptor[8];
  const bool has_local = flags & kTablePresent;
  const bool interlaced = flags & kInterlaced;
  const int local_code = flags & kTableSizeMask;
  uint8_t local_table[3 * 256];
  if (has_local) {
    size_t bytes = 3 * table_entries(local_code);
    if (in.read_some(local_table, bytes) < bytes) return kErrRead;
  }
  const int min_code_size = in.next();
  if (min_code_size < 0) return kErrRead;
  if (width == 0 || height == 0) return kErrBadHeader;

  // The bit count comes from both size codes together; the colours come from the table that
  // applies to the image: its own, else the global one.
  const int size_code = local_code | (has_global ? global_code : 0);
  const int bits = bits_for_colours(table_entries(size_code));
  const uint8_t* table = has_local ? local_table : has_global ? global_table : nullptr;
  const size_t table_size = has_local    ? table_entries(local_code)
                            : has_global ? table_entries(global_code)
                                         : 0;

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, width, height, bits);
  const size_t palette_entries = std::min(table_size, size_t{1} << bits);
  for (size_t i = 0; i < palette_entries; ++i) {
    image.palette[i] = IMG_RGBQUAD{table[3 * i + 2], table[3 * i + 1], table[3 * i], 0};
  }
  r = header(&image.bmi, user);
  if (r < 0) return r;

  // A code size of 0 falls back to the colour table's size. Sizes above GIF's 8 that still
  // leave 12-bit codes room for Clear and End are taken as given, as giftopnm and Pillow take
  // them (the roots then stand for their low 8 bits); larger ones fall back too.
  const int root_bits = min_code_size == 0 || min_code_size > kMaxRootBits ? size_code + 1 : min_code_size;

  const uint32_t row_bytes = row_size(width, bits);
  const size_t batch = std::max<size_t>(static_cast<size_t>(width), kPixelBatch);
  const size_t capacity = batch + kLzwDecodeSlack;
  void* decoder_block = tracked_alloc(sizeof(GifLzwDecoder));
  auto* pixels = static_cast<uint8_t*>(tracked_alloc(capacity));
  auto* row = static_cast<uint8_t*>(tracked_alloc(row_bytes));
  if (!decoder_block || !pixels || !row) return kErrMemory;
  auto* decoder = new (decoder_block) GifLzwDecoder;

  SubBlockInput input{&in};
  LzwVariant variant;
  variant.root_bits = root_bits;
  decoder->start(variant, read_sub_blocks, &input);

  RowOrder order(height, interlaced);
  size_t pos = 0, have = 0;
  // Exactly `height` rows at most: pixels beyond the image are never delivered.
  for (int32_t delivered = 0; delivered < height; ++delivered) {
    while (have - pos < static_cast<size_t>(width)) {
      if (decoder->finished()) {
        // Data without a single code are no image; otherwise a partial row is not delivered.
        return input.total == 0 ? kErrBadHeader : kOk;
      }
      std::memmove(pixels, pixels + pos, have - pos);
      have -= pos;
      pos = 0;
      have += decoder->decode(pixels + have, batch - have);
    }
    pack_row(pixels + pos, width, bits, row, row_bytes);
    pos += static_cast<size_t>(width);
    r = line(row, user, order.row(), static_cast<int>(row_bytes));
    if (r < 0) return r;
    order.advance();
  }
  return kOk;
}

// ---- Writer -------------------------------------------------------------------------------

namespace {

bool write_to_stream(void* context, const uint8_t* data, size_t size) {
  int fd = *static_cast<int*>(context);
  return stream_write(fd, data, static_cast<int>(size)) == static_cast<int>(size);
}

void put_u16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Screen header with a global table of 2^bits entries, the table, and the image descriptor
// (no local table, not interlaced) with its LZW minimum code size.
size_t build_file_header(const IMG_BITMAPINFOHEADER* header, uint8_t* out) {
  const int bits = header->biBitCount;
  const size_t colours = size_t{1} << bits;
  std::memcpy(out, "GIF87a", 6);
  put_u16(out + 6, header->biWidth);
  put_u16(out + 8, header->biHeight);
  out[10] = static_cast<uint8_t>(kTablePresent | (bits - 1));
  out[11] = 0;  // background
  out[12] = 0;  // aspect ratio not given
  size_t n = kScreenHeaderSize;
  const IMG_RGBQUAD* palette = palette_of(header);
  for (size_t i = 0; i < colours; ++i) {
    out[n++] = palette[i].rgbRed;
    out[n++] = palette[i].rgbGreen;
    out[n++] = palette[i].rgbBlue;
  }
  out[n++] = kImageSeparator;
  put_u16(out + n, 0);
  put_u16(out + n + 2, 0);
  put_u16(out + n + 4, header->biWidth);
  put_u16(out + n + 6, header->biHeight);
  out[n + 8] = static_cast<uint8_t>(bits - 1);
  out[n + 9] = static_cast<uint8_t>(bits);
  return n + 10;
}

}  // namespace

int gif_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
              void* context) {
  const int bits = header->biBitCount;
  if (bits != 4 && bits != 8) return kErrDepth;
  const int32_t width = header->biWidth;
  const int32_t height = header->biHeight;
  // GIF stores both sizes in 16 bits.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return kErrBadHeader;

  uint8_t file_header[kScreenHeaderSize + 3 * 256 + 1 + 10];
  const size_t header_bytes = build_file_header(header, file_header);
  if (stream_write(fd, file_header, static_cast<int>(header_bytes)) != static_cast<int>(header_bytes)) {
    return kErrWrite;
  }

  const uint32_t row_bytes = row_size(width, bits);
  void* encoder_block = tracked_alloc(sizeof(GifLzwEncoder));
  auto* table = static_cast<uint16_t*>(
      tracked_alloc(GifLzwEncoder::table_entries(bits) * sizeof(uint16_t)));
  auto* row = static_cast<uint8_t*>(tracked_alloc(row_bytes));
  auto* pixels = static_cast<uint8_t*>(tracked_alloc(static_cast<size_t>(width)));
  if (!encoder_block || !table || !row || !pixels) return kErrWrite;
  auto* encoder = new (encoder_block) GifLzwEncoder;

  if (!encoder->start(bits, table, write_to_stream, &fd)) return kErrWrite;
  for (int32_t y = 0; y < height; ++y) {
    int r = fetch(context, row, y, static_cast<int>(row_bytes));
    if (r < 0) return r;
    const uint8_t* line = row;
    if (bits == 4) {
      for (int32_t x = 0; x < width; ++x) pixels[x] = x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4;
      line = pixels;
    }
    if (!encoder->add(line, static_cast<size_t>(width))) return kErrWrite;
  }
  if (!encoder->finish()) return kErrWrite;
  return stream_write(fd, &kTrailer, 1) == 1 ? kOk : kErrWrite;
}

}  // namespace imgkit
