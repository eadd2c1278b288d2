// TIFF LZW strips: codes of 9 to 12 bits, most significant bit first, with the TIFF "early
// change" (the width grows one code before the table needs it).
//
// Leniency: a strip that fails on bad data while holding exactly RowsPerStrip rows is passed
// over and decoding goes on with the next strip, as files with one damaged strip are common;
// End of Information before a strip's rows are out repeats the last row content.
#include <algorithm>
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

struct LzwEntry {
  uint16_t prefix;
  uint16_t length;
  uint8_t last;
  uint8_t first;
  // Where the string last appeared in the strip's output: every new string is the previous
  // code's output plus one byte, so while that output is still in the buffer it is copied
  // from there instead of being walked through the prefix chain.
  uint32_t at;  // kNowhere when unknown or beyond 32 bits
};
constexpr uint32_t kNowhere = UINT32_MAX;

// Decoded bytes kept behind the current row so that strings can be copied from them.
constexpr uint64_t kOutputWindow = 1 << 18;

// Codes are pulled from the stream through a 64-bit window rather than the shared bit reader:
// a strip's length is not trustworthy, so the input is read block by block as it is used. A
// strip that runs into the end of the file ends there.
// The bits of one strip's codes: a window into the chunk and an accumulator, kept in locals of
// the decode loop.
struct CodeBits {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  uint64_t acc = 0;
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

// The next code, or -1 once the file has ended.
inline int next_code(CodeBits& b, int width, CodeInput& input) {
  if (b.count < width) {
    if (b.end - b.p >= 8) {
      // Whole bytes while the window has room: one load serves several codes.
      while (b.count <= 56) {
        b.acc |= uint64_t{*b.p++} << (56 - b.count);
        b.count += 8;
      }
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
        out_(std::max<uint64_t>(uint64_t{4} * row_bytes, kOutputWindow) + kLongestString + 128), input_(r.fd),
        fd_(r.fd) {
    for (int i = 0; i < 256; ++i) table_[i] = LzwEntry{0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), kNowhere};
  }

  // Decodes one strip of `rows` rows whose first row is `first`. Returns 1, or a negative code.
  int strip(uint32_t first, uint32_t rows) {
    CodeBits bits;
    if (!input_.start(stream_seek(fd_, 0, 1), &bits)) return kErrRead;
    uint8_t* const out = out_.data();
    const uint64_t row = row_;
    uint64_t count = 0, taken = 0;  // decoded bytes in the buffer; bytes handed on as rows
    int64_t base = 0;               // strip output position of out[0]
    uint32_t delivered = 0;
    LzwEntry* const table = table_;

    // The rows End of Information left out repeat the buffer's current row: the bytes decoded
    // since the last whole row over the row before them.
    auto finish = [&]() {
      if (delivered == rows) return 1;
      std::vector<uint8_t> copy(row + 64, 0);
      if (taken >= row) std::memcpy(copy.data(), out + taken - row, row);
      std::memcpy(copy.data(), out + taken, count - taken);
      for (; delivered < rows; ++delivered) {
        int rc = tiff_emit_row(copy.data(), first + delivered, 0);
        if (rc < 0) return rc;
      }
      return 1;
    };
    auto append = [&](int c) {
      const LzwEntry& e = table[c];
      const uint32_t len = e.length;
      uint8_t* dst = out + count;
      if (c < 256) {
        *dst = e.last;
        ++count;
        return;
      }
      if (e.at != kNowhere && e.at >= base) {
        // The earlier copy ends at or before dst, so the two never overlap; fixed-size copies
        // serve the usual short strings (the buffer has slack for them).
        const uint8_t* src = out + (e.at - base);
        const ptrdiff_t gap = dst - src;
        if (len <= 16 && gap >= 16) {
          std::memcpy(dst, src, 16);
        } else if (len <= 16) {
          for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
        } else if (len <= 64 && gap >= 64) {
          std::memcpy(dst, src, 64);
        } else {
          std::memcpy(dst, src, len);
        }
        count += len;
        return;
      }
      uint8_t* p = dst + len;
      for (uint32_t i = 0; i < len; ++i) {
        *--p = table[c].last;
        c = table[c].prefix;
      }
      count += len;
    };

    int width = 9;
    if (next_code(bits, width, input_) != kClear) return kErrBadHeader;
    int next = kFirstFree;
    int previous = -1;
    int64_t previous_at = 0;
    uint32_t previous_length = 0;
    uint8_t previous_first = 0;
    const uint64_t compact_at = out_.size() - kLongestString - 65;
    for (;;) {
      int c = next_code(bits, width, input_);
      if (c < 0) return kErrRead;
      if (c == kEndOfInformation) return finish();
      if (c == kClear || previous < 0) {
        if (c == kClear) c = next_code(bits, 9, input_);
        if (c < 0) return kErrRead;
        width = 9;
        next = kFirstFree;
        if (c == kEndOfInformation) return finish();
        // The first code after a Clear names a single byte.
        if (c > 255) return kErrBadHeader;
        previous_at = base + static_cast<int64_t>(count);
        out[count++] = static_cast<uint8_t>(c);
        previous = c;
        previous_length = 1;
        previous_first = static_cast<uint8_t>(c);
      } else {
        if (c > next) return kErrBadHeader;
        const int64_t at = base + static_cast<int64_t>(count);
        // The previous string's length and first byte stay in locals: reading them back from
        // the entry just written would wait on that store.
        uint8_t first_byte;
        uint32_t length;
        if (c < next) {
          first_byte = table[c].first;
          length = table[c].length;
          append(c);
        } else {  // the code being defined: previous string plus its own first byte
          first_byte = previous_first;
          length = previous_length + 1;
          append(previous);
          out[count++] = first_byte;
        }
        if (next < kMaxCode) {
          table[next] = LzwEntry{static_cast<uint16_t>(previous), static_cast<uint16_t>(previous_length + 1),
                                 first_byte, previous_first, position(previous_at)};
          ++next;
          if (next == (1 << width) - 1 && width < 12) ++width;
        }
        previous = c;
        previous_at = at;
        previous_length = length;
        previous_first = first_byte;
      }
      // Every whole row goes on; the strip ends once its rows are out.
      while (count - taken >= row) {
        int rc = tiff_emit_row(out + taken, first + delivered, 0);
        if (rc < 0) return rc;
        taken += row;
        if (++delivered == rows) return 1;
      }
      if (count > compact_at) {
        std::memmove(out, out + taken, count - taken);
        count -= taken;
        base += static_cast<int64_t>(taken);
        taken = 0;
      }
    }
  }

 private:
  static uint32_t position(int64_t at) { return at < kNowhere ? static_cast<uint32_t>(at) : kNowhere; }

  uint64_t row_;
  std::vector<uint8_t> out_;
  CodeInput input_;
  int fd_;
  LzwEntry table_[kMaxCode];
};

bool is_data_error(int rc) { return rc == kErrBadHeader || rc == kErrRead; }

}  // namespace

int tiff_decode_lzw(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t rps = tiff_strip_rows(f);
  auto lzw = std::make_unique<LzwStrips>(r, r.raw_row_bytes);
  uint32_t strip = 0;
  for (uint32_t plane = 0; plane < tiff_plane_count(f); ++plane) {
    for (uint32_t row = 0; row < f.length;) {
      int rc = tiff_seek_strip(r, strip++);
      if (rc < 0) return rc;
      uint32_t rows = std::min<uint64_t>(rps, uint64_t{f.length} - row);
      rc = lzw->strip(plane * f.length + row, rows);
      // A damaged strip of a full RowsPerStrip is passed over; a short (last) strip, a
      // callback's answer or a lack of memory ends the decode.
      if (rc < 0 && !(is_data_error(rc) && rows == f.rows_per_strip)) return rc;
      row += rows;
    }
  }
  return 0;
}

}  // namespace imgkit
