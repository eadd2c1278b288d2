// GIF reader: the first image of a GIF87a or GIF89a file as it is stored, and the decoding of
// any image's data for the pages composed on the logical screen (gif_pages.cpp).
//
// Leniency: for page 0 an image that fills the logical screen (or lies outside it) is read
// alone, the screen ignored; every extension is skipped unread. Data that stop early, an end
// code missing, or a code the table does not hold yet end the image with the rows decoded so
// far and success, as other decoders show such files; data that do not begin with a clear
// code, or repeat it, decode as giftopnm and Pillow decode them.
#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/gif/gif_reader.h"
#include "coding/lzw_decode.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace gif {

namespace {

constexpr size_t kMaxSubBlock = 255;
constexpr int kMaxRootBits = kLzwMaxBits - 1;
// The decoder is asked for this many pixels at a time at least, so that narrow images do not
// pay a call per row.
constexpr size_t kPixelBatch = 65536;

using GifLzwDecoder = LzwDecoder<BitOrder::kLsbFirst>;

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

int32_t u16_at(const uint8_t* p) { return p[0] | p[1] << 8; }


}  // namespace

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

int read_screen(StreamReader& in, Screen* s) {
  uint8_t screen[kScreenHeaderSize];
  if (in.read_some(screen, sizeof screen) < sizeof screen) return kErrRead;
  s->width = u16_at(screen + 6);
  s->height = u16_at(screen + 8);
  s->version89 = screen[3] == '8' && screen[4] == '9';
  s->has_global = screen[10] & kTablePresent;
  s->global_code = screen[10] & kTableSizeMask;
  s->background = screen[11];
  if (s->has_global) {
    size_t bytes = 3 * table_entries(s->global_code);
    if (in.read_some(s->global_table, bytes) < bytes) return kErrRead;
  }
  s->blocks_start = in.tell();
  return kOk;
}

// The descriptor is followed by the local colour table, when there is one, and only then by
// the LZW minimum code size.
int read_frame(StreamReader& in, Frame* f) {
  uint8_t descriptor[kDescriptorSize];
  if (in.read_some(descriptor, sizeof descriptor) < sizeof descriptor) return kErrRead;
  f->left = u16_at(descriptor);
  f->top = u16_at(descriptor + 2);
  f->width = u16_at(descriptor + 4);
  f->height = u16_at(descriptor + 6);
  const uint8_t flags = descriptor[8];
  f->has_local = flags & kTablePresent;
  f->interlaced = flags & kInterlaced;
  f->local_code = flags & kTableSizeMask;
  if (f->has_local) {
    size_t bytes = 3 * table_entries(f->local_code);
    if (in.read_some(f->local_table, bytes) < bytes) return kErrRead;
  }
  f->min_code_size = in.next();
  return f->min_code_size < 0 ? kErrRead : kOk;
}

int frame_size_code(const Screen& s, const Frame& f) {
  return f.local_code | (s.has_global ? s.global_code : 0);
}

const uint8_t* frame_table(const Screen& s, const Frame& f, size_t* entries) {
  *entries = f.has_local ? table_entries(f.local_code) : s.has_global ? table_entries(s.global_code) : 0;
  return f.has_local ? f.local_table : s.has_global ? s.global_table : nullptr;
}

int decode_frame(StreamReader& in, const Screen& s, const Frame& f, FrameRowFn row, void* context) {
  // A code size of 0 falls back to the colour table's size. Sizes above GIF's 8 that still
  // leave 12-bit codes room for Clear and End are taken as given, as giftopnm and Pillow take
  // them (the roots then stand for their low 8 bits); larger ones fall back too.
  const int root_bits = f.min_code_size == 0 || f.min_code_size > kMaxRootBits ? frame_size_code(s, f) + 1
                                                                               : f.min_code_size;
  const int32_t width = f.width, height = f.height;
  const size_t batch = std::max<size_t>(static_cast<size_t>(width), kPixelBatch);
  // Returned when the image is done, so that the images of a composed page do not use the
  // tracked table up.
  WorkBuffer<uint8_t> decoder_block(sizeof(GifLzwDecoder));
  WorkBuffer<uint8_t> pixel_block(batch + kLzwDecodeSlack);
  if (!decoder_block || !pixel_block) return kErrMemory;
  auto* decoder = new (decoder_block.get()) GifLzwDecoder;
  auto* pixels = pixel_block.get();

  SubBlockInput input{&in};
  LzwVariant variant;
  variant.root_bits = root_bits;
  decoder->start(variant, read_sub_blocks, &input);

  RowOrder order(height, f.interlaced);
  size_t pos = 0, have = 0;
  int r = kOk;
  // Exactly `height` rows at most: pixels beyond the image are never delivered.
  for (int32_t delivered = 0; delivered < height && r == kOk; ++delivered) {
    while (have - pos < static_cast<size_t>(width) && !decoder->finished()) {
      std::memmove(pixels, pixels + pos, have - pos);
      have -= pos;
      pos = 0;
      have += decoder->decode(pixels + have, batch - have);
    }
    // A partial row is not delivered.
    if (have - pos < static_cast<size_t>(width)) break;
    r = row(context, pixels + pos, order.row());
    pos += static_cast<size_t>(width);
    order.advance();
  }
  if (r < 0) return r;
  // Data without a single code are no image.
  if (input.total == 0) return kErrBadHeader;
  // The rest of the data, up to the zero-length block, so that the next block can be read.
  while (!input.ended) {
    int length = in.next();
    if (length <= 0) break;
    in.skip(static_cast<size_t>(length));
  }
  return kOk;
}

}  // namespace gif

namespace {

struct RowSink {
  IMG_LINE_CALLBACK line;
  void* user;
  int32_t width;
  int bits;
  uint8_t* row;
  uint32_t row_bytes;
};

int pack_and_deliver(void* context, const uint8_t* indexes, int32_t row) {
  auto* s = static_cast<RowSink*>(context);
  gif::pack_row(indexes, s->width, s->bits, s->row, s->row_bytes);
  return s->line(s->row, s->user, row, static_cast<int>(s->row_bytes));
}

}  // namespace

int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header,
             int fd) {
  using namespace gif;
  StreamReader in(fd);
  // A page request reads from where the dispatch put the stream.
  if (!start_is_page(start) && !in.seek(start)) return kErrRead;
  const int page = start_page(start);

  Screen screen;
  int r = read_screen(in, &screen);
  if (r < 0) return r;
  if (page > 0) return read_composed_page(in, screen, page, line, user, header);

  r = find_image(in, screen.version89);
  if (r < 0) return r;
  Frame frame;
  r = read_frame(in, &frame);
  if (r < 0) return r;
  if (frame.width == 0 || frame.height == 0) return kErrBadHeader;

  // An image inside the screen but smaller shows on the screen's background, as viewers show
  // it; one that fills the screen (or does not fit it) is the picture itself.
  const bool fills = frame.left == 0 && frame.top == 0 && frame.width >= screen.width && frame.height >= screen.height;
  const bool inside = int64_t{frame.left} + frame.width <= screen.width && int64_t{frame.top} + frame.height <= screen.height;
  if (!fills && inside) {
    if (!in.seek(screen.blocks_start)) return kErrRead;
    return read_composed_page(in, screen, 0, line, user, header);
  }

  // The bit count comes from both size codes together; the colours come from the table that
  // applies to the image: its own, else the global one.
  const int bits = bits_for_colours(table_entries(frame_size_code(screen, frame)));
  size_t table_size = 0;
  const uint8_t* table = frame_table(screen, frame, &table_size);

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, frame.width, frame.height, bits);
  const size_t palette_entries = std::min(table_size, size_t{1} << bits);
  for (size_t i = 0; i < palette_entries; ++i) {
    image.palette[i] = IMG_RGBQUAD{table[3 * i + 2], table[3 * i + 1], table[3 * i], 0};
  }
  r = header(&image.bmi, user);
  if (r < 0) return r;

  const uint32_t row_bytes = row_size(frame.width, bits);
  auto* row = static_cast<uint8_t*>(tracked_alloc(row_bytes));
  if (!row) return kErrMemory;
  RowSink sink{line, user, frame.width, bits, row, row_bytes};
  return decode_frame(in, screen, frame, pack_and_deliver, &sink);
}

}  // namespace imgkit
