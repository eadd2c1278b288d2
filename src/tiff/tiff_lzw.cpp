// TIFF LZW strips: codes of 9 to 12 bits through the LZW decoder TIFF shares with GIF. Two
// codings exist: TIFF 6's, most significant bit first with the "early change" (the width
// grows one code before the table needs it), and the older one that libtiff still reads,
// least significant bit first with no early change. The old coding's strips start with Clear
// stored low bit first: a first byte 0 and bit 0 of the second byte set, which no TIFF 6
// strip starts with (its Clear makes the first byte 0x80).
//
// Leniency: a strip that fails on bad data while holding exactly RowsPerStrip rows is passed
// over and decoding goes on with the next strip, as files with one damaged strip are common;
// End of Information before a strip's rows are out repeats the last row content.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "coding/lzw_decode.h"
#include "core/byte_reader.h"
#include "core/damage.h"
#include "core/errors.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// Most strips are a few KiB: reading the file further ahead than this per strip costs more
// than it saves.
constexpr size_t kStripChunk = 4096;
// Decoded bytes asked of the decoder at a time, at least; rows are handed on from them.
constexpr size_t kDecodeBatch = size_t{1} << 18;

// A strip's bytes from the stream, read as they are used (a strip's length is not
// trustworthy: a strip that runs into the end of the file ends there). The first two bytes
// are read ahead to tell the coding, and handed out first.
struct StripInput {
  StripInput(int fd, bool reversed_bytes) : in(fd), reversed(reversed_bytes) {}
  StreamReader in;
  bool reversed;  // FillOrder 2
  uint8_t head[2] = {};
  size_t head_length = 0;
};

size_t read_strip(void* context, uint8_t* dst, size_t room) {
  auto* s = static_cast<StripInput*>(context);
  room = std::min(room, kStripChunk);
  size_t n = std::min(room, s->head_length);
  std::memcpy(dst, s->head, n);
  s->head_length = 0;
  size_t got = s->in.read_some(dst + n, room - n);
  if (s->reversed) tiff_reverse_bytes(dst + n, got);
  return n + got;
}

class LzwStrips {
 public:
  LzwStrips(TiffRead& r, uint32_t row_bytes)
      : row_(row_bytes),
        batch_(std::max<size_t>(size_t{4} * row_bytes, kDecodeBatch)),
        out_(row_bytes + batch_ + kLzwDecodeSlack),
        input_(r.fd, tiff_bytes_reversed(r.fields)),
        fd_(r.fd),
        r_(r) {}

  // Decodes one strip of `rows` rows whose first row is `first`. Returns 1, or a negative code.
  int strip(uint32_t first, uint32_t rows) {
    StripInput& in = input_;
    in.in.seek(stream_seek(fd_, 0, 1));
    in.head_length = in.in.read_some(in.head, sizeof in.head);
    if (in.head_length == 0) return kErrRead;
    if (in.reversed) tiff_reverse_bytes(in.head, in.head_length);
    LzwVariant variant;
    variant.root_bits = 8;
    variant.clear_first = true;
    if (in.head_length == 2 && in.head[0] == 0 && (in.head[1] & 1)) {
      if (!old_style_) old_style_ = std::make_unique<LzwDecoder<BitOrder::kLsbFirst>>();
      return run(*old_style_, variant, first, rows);
    }
    variant.early_change = true;
    return run(*tiff6_, variant, first, rows);
  }

 private:
  template <class Decoder>
  int run(Decoder& decoder, const LzwVariant& variant, uint32_t first, uint32_t rows) {
    decoder.start(variant, read_strip, &input_);
    uint8_t* const out = out_.data();
    const size_t row = row_, capacity = row_ + batch_;
    size_t pos = 0, have = 0;  // the next row to hand on starts at pos; decoded bytes end at have
    for (uint32_t delivered = 0; delivered < rows; ++delivered) {
      while (have - pos < row) {
        if (decoder.finished()) return finish(decoder.end(), out, pos, have, first, delivered, rows);
        // What stays: the row before the current one, which an early End of Information
        // repeats under the unfinished row.
        const size_t keep = pos >= row ? pos - row : 0;
        std::memmove(out, out + keep, have - keep);
        have -= keep;
        pos -= keep;
        have += decoder.decode(out + have, capacity - have);
      }
      int rc = tiff_emit_row(r_, out + pos, first + delivered, 0);
      if (rc < 0) return rc;
      pos += row;
    }
    return 1;
  }

  // The rows End of Information left out repeat the buffer's current row: the bytes decoded
  // since the last whole row over the row before them.
  int finish(LzwEnd end, const uint8_t* out, size_t pos, size_t have, uint32_t first, uint32_t delivered,
             uint32_t rows) {
    if (end == LzwEnd::kDataEnd) return kErrRead;
    if (end != LzwEnd::kEndCode) return kErrBadHeader;
    const size_t row = row_;
    WorkBuffer<uint8_t> copy(row);
    if (!copy) return kErrMemory;
    if (pos >= row) std::memcpy(copy.data(), out + pos - row, row);
    std::memcpy(copy.data(), out + pos, have - pos);
    if (delivered < rows) damage_note("an LZW strip ends early", first + delivered, first + rows - 1);
    for (; delivered < rows; ++delivered) {
      int rc = tiff_emit_row(r_, copy.data(), first + delivered, 0);
      if (rc < 0) return rc;
    }
    return 1;
  }

  size_t row_;
  size_t batch_;
  std::vector<uint8_t> out_;
  StripInput input_;
  int fd_;
  TiffRead& r_;
  std::unique_ptr<LzwDecoder<BitOrder::kMsbFirst>> tiff6_ = std::make_unique<LzwDecoder<BitOrder::kMsbFirst>>();
  std::unique_ptr<LzwDecoder<BitOrder::kLsbFirst>> old_style_;
};

}  // namespace

int tiff_decode_lzw(TiffRead& r) {
  auto lzw = std::make_unique<LzwStrips>(r, r.raw_row_bytes);
  return tiff_walk_strips(r, [&](const TiffStrip& s) { return lzw->strip(s.first_row, s.rows); },
                          TiffDamage::kPassOver);
}

}  // namespace imgkit
