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
};

// Codes are pulled from the stream through a 64-bit window rather than the shared bit reader:
// a strip's length is not trustworthy, so the input is read block by block as it is used. A
// strip that runs into the end of the file ends there.
class CodeInput {
 public:
  explicit CodeInput(int fd) : in_(fd) {}
  bool start(int64_t at) {
    in_.seek(at);
    acc_ = 0;
    count_ = 0;
    int b = in_.next();
    if (b < 0) return false;
    acc_ = uint64_t(b) << 56;
    count_ = 8;
    return true;
  }
  // The next code, or -1 once the file has ended.
  int code(int width) {
    while (count_ < width) {
      int b = in_.next();
      if (b < 0) return -1;
      acc_ |= uint64_t(b) << (56 - count_);
      count_ += 8;
    }
    int c = static_cast<int>(acc_ >> (64 - width));
    acc_ <<= width;
    count_ -= width;
    return c;
  }

 private:
  StreamReader in_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

class LzwStrips {
 public:
  LzwStrips(TiffRead& r, uint32_t row_bytes)
      : r_(r), row_(row_bytes), out_(uint64_t{4} * row_bytes + kLongestString + 64), input_(r.fd) {
    for (int i = 0; i < 256; ++i) table_[i] = LzwEntry{0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  }

  // Decodes one strip of `rows` rows whose first row is `first`. Returns 1, or a negative code.
  int strip(uint32_t first, uint32_t rows) {
    first_ = first;
    rows_ = rows;
    delivered_ = 0;
    count_ = 0;
    taken_ = 0;
    if (!input_.start(stream_seek(r_.fd, 0, 1))) return kErrRead;
    int width = 9;
    if (input_.code(width) != kClear) return kErrBadHeader;
    int next = kFirstFree;
    int previous = -1;
    for (;;) {
      int c = input_.code(width);
      if (c < 0) return kErrRead;
      if (c == kEndOfInformation) return finish();
      if (c == kClear || previous < 0) {
        if (c == kClear) c = input_.code(9);
        if (c < 0) return kErrRead;
        width = 9;
        next = kFirstFree;
        if (c == kEndOfInformation) return finish();
        // The first code after a Clear names a single byte.
        if (c > 255) return kErrBadHeader;
        out_[count_++] = static_cast<uint8_t>(c);
        previous = c;
      } else {
        if (c > next) return kErrBadHeader;
        const LzwEntry& prev = table_[previous];
        uint8_t first_byte;
        if (c < next) {
          first_byte = table_[c].first;
          append(c);
        } else {  // the code being defined: previous string plus its own first byte
          first_byte = prev.first;
          append(previous);
          out_[count_++] = first_byte;
        }
        if (next < kMaxCode) {
          table_[next] = LzwEntry{static_cast<uint16_t>(previous), static_cast<uint16_t>(prev.length + 1),
                                  first_byte, prev.first};
          ++next;
          if (next == (1 << width) - 1 && width < 12) ++width;
        }
        previous = c;
      }
      int rc = flush();
      if (rc != 0) return rc;
    }
  }

 private:
  void append(int c) {
    const uint32_t len = table_[c].length;
    uint8_t* p = out_.data() + count_ + len;
    for (uint32_t i = 0; i < len; ++i) {
      *--p = table_[c].last;
      c = table_[c].prefix;
    }
    count_ += len;
  }
  // Hands on every whole row; 1 once the strip's rows are out.
  int flush() {
    while (count_ - taken_ >= row_) {
      int rc = tiff_emit_row(out_.data() + taken_, first_ + delivered_, 0);
      if (rc < 0) return rc;
      taken_ += row_;
      if (++delivered_ == rows_) return 1;
    }
    if (taken_ > 0 && count_ + kLongestString + 1 > out_.size()) {
      std::memmove(out_.data(), out_.data() + taken_, count_ - taken_);
      count_ -= taken_;
      taken_ = 0;
    }
    return 0;
  }
  // The rows End of Information left out repeat the buffer's current row: the bytes decoded
  // since the last whole row over the row before them.
  int finish() {
    if (delivered_ == rows_) return 1;
    std::vector<uint8_t> copy(row_ + 64, 0);
    if (taken_ >= row_) std::memcpy(copy.data(), out_.data() + taken_ - row_, row_);
    std::memcpy(copy.data(), out_.data() + taken_, count_ - taken_);
    for (; delivered_ < rows_; ++delivered_) {
      int rc = tiff_emit_row(copy.data(), first_ + delivered_, 0);
      if (rc < 0) return rc;
    }
    return 1;
  }

  TiffRead& r_;
  uint64_t row_;
  std::vector<uint8_t> out_;
  uint64_t count_ = 0, taken_ = 0;
  uint32_t first_ = 0, rows_ = 0, delivered_ = 0;
  LzwEntry table_[kMaxCode];
  CodeInput input_;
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
