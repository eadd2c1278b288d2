// TIFF LZW strips: codes of 9 to 12 bits, most significant bit first, with the TIFF "early
// change" (the width grows one code before the table needs it).
//
// Leniency: a strip that fails on bad data while holding exactly RowsPerStrip rows is passed
// over and decoding goes on with the next strip, as files with one damaged strip are common;
// End of Information before a strip's rows are out repeats the last row content.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxCode = 4096;  // 12 bits: no entry is added past code 4095
constexpr int kLongestString = kMaxCode;

// Short string tails are copied sixteen bytes at a time and heads stored eight at a time; the
// buffer has slack past any string for both.
constexpr int kCopyStep = 16;
constexpr uint32_t kHeadBytes = 8;

// Every string in the table is the previous code's output plus the first byte of the next,
// so it lies whole in the decoded output. An entry keeps the first eight bytes of its string,
// which serve short strings by one store (copying them from output just written would wait
// on those stores), and the place the string last appeared for the rest. Entries whose
// place has been compacted away are marked kGone and rebuilt from the prefix chain once.
struct LzwEntry {
  uint64_t head;  // the first bytes of the string, its first byte the lowest
  int32_t at;     // offset from the output start, or kGone
  uint16_t length;
};
constexpr int32_t kGone = INT32_MIN;

// Decoded bytes kept behind the current row so that strings can be copied from them.
constexpr uint64_t kOutputWindow = 1 << 18;

// Codes are pulled from the stream through a 64-bit window rather than the shared bit reader:
// a strip's length is not trustworthy, so the input is read block by block as it is used, and
// eight bytes are loaded at once while the block has them. A strip that runs into the end of
// the file ends there.
struct CodeBits {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  uint64_t acc = 0;  // unread bits from the top; the bits below `count` are the stream's next
  int count = 0;
};

class CodeInput {
 public:
  explicit CodeInput(int fd) : in_(fd), buf_(kChunk) {}
  bool start(int64_t at, CodeBits* b) {
    in_.seek(at);
    *b = CodeBits{};
    return refill(b);
  }
  bool refill(CodeBits* b) {
    size_t n = in_.read_some(buf_.data(), buf_.size());
    b->p = buf_.data();
    b->end = b->p + n;
    return n > 0;
  }

 private:
  static constexpr size_t kChunk = 4096;
  StreamReader in_;
  std::vector<uint8_t> buf_;
};

inline void store_head(uint8_t* dst, uint64_t head) {
  if constexpr (std::endian::native == std::endian::big) head = __builtin_bswap64(head);
  std::memcpy(dst, &head, kHeadBytes);
}

inline uint64_t load_big_endian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The next code, or -1 once the file has ended.
inline int next_code(CodeBits& b, int width, CodeInput& input) {
  if (b.count < width) {
    if (b.end - b.p >= 8) {
      // Whole bytes up to 56 bits or more; the partial byte loaded below them is the stream's
      // next, so loading it again later changes nothing.
      b.acc |= load_big_endian64(b.p) >> b.count;
      b.p += (63 - b.count) >> 3;
      b.count |= 56;
    } else {
      while (b.count < width) {
        if (b.p == b.end && !input.refill(&b)) return -1;
        b.acc |= uint64_t{*b.p++} << (56 - b.count);
        b.count += 8;
      }
    }
  }
  int c = static_cast<int>(b.acc >> (64 - width));
  b.acc <<= width;
  b.count -= width;
  return c;
}

class LzwStrips {
 public:
  LzwStrips(TiffRead& r, uint32_t row_bytes)
      : row_(row_bytes),
        out_(std::max<uint64_t>(uint64_t{4} * row_bytes, kOutputWindow) + kLongestString + 128),
        input_(r.fd),
        fd_(r.fd),
        r_(r) {
    for (int i = 0; i < 256; ++i) {
      table_[i] = LzwEntry{static_cast<uint64_t>(i), kGone, 1};
      last_[i] = static_cast<uint8_t>(i);
    }
  }

  // Decodes one strip of `rows` rows whose first row is `first`. Returns 1, or a negative code.
  int strip(uint32_t first, uint32_t rows) {
    CodeBits bits;
    if (!input_.start(stream_seek(fd_, 0, 1), &bits)) return kErrRead;
    uint8_t* const out = out_.data();
    const uint64_t row = row_;
    uint64_t count = 0, taken = 0;  // decoded bytes in the buffer; bytes handed on as rows
    uint32_t delivered = 0;
    LzwEntry* const table = table_;

    int width = 9;
    int c = next_code(bits, width, input_);
    if (c != kClear) return kErrBadHeader;
    int next = kFirstFree;
    // The previous string, which starts at count - previous_length, stays in locals: reading
    // it back from the entry just written would wait on that store.
    int previous = -1;
    uint32_t previous_length = 0;
    uint64_t previous_head = 0;
    const uint64_t compact_at = out_.size() - kLongestString - 65;
    bool pending = true;  // c is a code read but not yet handled
    for (;;) {
      // One test for what is rare: the end of the file, Clear, End of Information and codes
      // beyond the table.
      if (static_cast<unsigned>(c) > static_cast<unsigned>(next) || static_cast<unsigned>(c - kClear) < 2) {
        if (c < 0) return kErrRead;
        if (c == kEndOfInformation) return finish(out, count, taken, first, delivered, rows);
        if (c != kClear) return kErrBadHeader;
        c = next_code(bits, 9, input_);
        if (c < 0) return kErrRead;
        width = 9;
        next = kFirstFree;
        if (c == kEndOfInformation) return finish(out, count, taken, first, delivered, rows);
        // The first code after a Clear names a single byte.
        if (c > 255) return kErrBadHeader;
        out[count++] = static_cast<uint8_t>(c);
        previous = c;
        previous_length = 1;
        previous_head = static_cast<uint64_t>(c);
        pending = false;
      } else {
        // The run of ordinary codes up to the next whole row, the compaction point or the
        // last eight bytes of the input block: it calls nothing, so its state stays in
        // registers (the bit window is copied out of the struct the refill writes to).
        const uint64_t limit = std::min(taken + row, compact_at + 1);
        const uint8_t* p = bits.p;
        const uint8_t* const end = bits.end;
        uint64_t acc = bits.acc;
        int held = bits.count;
        for (;;) {
          const uint64_t at = count;
          const uint64_t previous_at = at - previous_length;
          uint8_t* const dst = out + at;
          const bool defined = c < next;
          // The string of c, and the new entry: the previous string plus c's first byte (for
          // the code being defined, the previous string's own first byte).
          uint64_t head = defined ? table[c].head : previous_head;
          const uint64_t first_byte = head & 0xFF;
          const uint64_t new_head =
              previous_length < kHeadBytes ? previous_head | first_byte << (8 * previous_length) : previous_head;
          uint32_t length;
          int32_t from;
          if (defined) {
            length = table[c].length;
            from = table[c].at;
          } else {
            head = new_head;
            length = previous_length + 1;
            from = position(previous_at);
          }
          if (next < kMaxCode) {
            table[next] = LzwEntry{new_head, position(previous_at), static_cast<uint16_t>(previous_length + 1)};
            prefix_[next] = static_cast<uint16_t>(previous);
            last_[next] = static_cast<uint8_t>(first_byte);
            if (++next == (1 << width) - 1 && width < 12) ++width;
          }
          store_head(dst, head);
          if (length > kHeadBytes) {
            if (from == kGone) {
              spell(c, dst);
              table[c].at = position(static_cast<int64_t>(at));
            } else {
              copy_tail(out + from + kHeadBytes, dst + kHeadBytes, length - kHeadBytes);
            }
          }
          count += length;
          previous = c;
          previous_length = length;
          previous_head = head;
          if (count >= limit || end - p < 8) {
            pending = false;
            break;
          }
          if (held < width) {
            acc |= load_big_endian64(p) >> held;
            p += (63 - held) >> 3;
            held |= 56;
          }
          c = static_cast<int>(acc >> (64 - width));
          acc <<= width;
          held -= width;
          if (static_cast<unsigned>(c) > static_cast<unsigned>(next) || static_cast<unsigned>(c - kClear) < 2) break;
        }
        bits.p = p;
        bits.acc = acc;
        bits.count = held;
      }
      // Every whole row goes on; the strip ends once its rows are out.
      while (count - taken >= row) {
        int rc = tiff_emit_row(r_, out + taken, first + delivered, 0);
        if (rc < 0) return rc;
        taken += row;
        if (++delivered == rows) return 1;
      }
      if (count > compact_at) {
        // What stays: the row before the current one (an early End of Information repeats
        // over it) and the previous string (the next code may extend it).
        const uint64_t keep = std::min<uint64_t>(taken - row, count - previous_length);
        std::memmove(out, out + keep, count - keep);
        count -= keep;
        taken -= keep;
        forget_before(static_cast<int64_t>(keep), next);
      }
      if (!pending) c = next_code(bits, width, input_);
      pending = true;
    }
  }

 private:
  static int32_t position(int64_t at) { return at <= INT32_MAX ? static_cast<int32_t>(at) : kGone; }

  // The rows End of Information left out repeat the buffer's current row: the bytes decoded
  // since the last whole row over the row before them.
  int finish(const uint8_t* out, uint64_t count, uint64_t taken, uint32_t first, uint32_t delivered, uint32_t rows) {
    if (delivered == rows) return 1;
    const uint64_t row = row_;
    std::vector<uint8_t> copy(row + 64, 0);
    if (taken >= row) std::memcpy(copy.data(), out + taken - row, row);
    std::memcpy(copy.data(), out + taken, count - taken);
    for (; delivered < rows; ++delivered) {
      int rc = tiff_emit_row(r_, copy.data(), first + delivered, 0);
      if (rc < 0) return rc;
    }
    return 1;
  }

  // The bytes of a string past its head, from its earlier place, which ends at most one byte
  // into dst's string (the code being defined ends with the byte its own head just wrote), so
  // before the tail. Short tails go in 16-byte steps, each reading only bytes before the ones
  // it writes or already in place; bytes past the string are rewritten by the strings that
  // follow. Long ones (runs of one colour) are one copy.
  static void copy_tail(const uint8_t* src, uint8_t* dst, uint32_t length) {
    if (length > 2 * kCopyStep) {
      std::memcpy(dst, src, length);
      return;
    }
    std::memmove(dst, src, kCopyStep);
    if (length > kCopyStep) std::memmove(dst + kCopyStep, src + kCopyStep, kCopyStep);
  }

  // The string of code c through its prefix chain, written backwards from its end.
  void spell(int c, uint8_t* dst) const {
    uint8_t* p = dst + table_[c].length;
    while (c >= 256) {
      *--p = last_[c];
      c = prefix_[c];
    }
    *--p = static_cast<uint8_t>(c);
  }

  // The output before `shift` has left the buffer: strings that lay there are marked gone,
  // the others move with the output.
  void forget_before(int64_t shift, int next) {
    for (int i = kFirstFree; i < next; ++i) {
      int32_t& at = table_[i].at;
      if (at != kGone) at = at >= shift ? static_cast<int32_t>(at - shift) : kGone;
    }
  }

  uint64_t row_;
  std::vector<uint8_t> out_;
  CodeInput input_;
  int fd_;
  TiffRead& r_;
  LzwEntry table_[kMaxCode];
  uint16_t prefix_[kMaxCode] = {};
  uint8_t last_[kMaxCode] = {};
};

}  // namespace

int tiff_decode_lzw(TiffRead& r) {
  auto lzw = std::make_unique<LzwStrips>(r, r.raw_row_bytes);
  return tiff_walk_strips(r, [&](const TiffStrip& s) { return lzw->strip(s.first_row, s.rows); },
                          TiffDamage::kPassOver);
}

}  // namespace imgkit
