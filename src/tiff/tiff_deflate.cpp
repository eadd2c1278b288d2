// Deflate strips and tiles (compression 8, and 32946 as older writers numbered it): each strip
// a zlib stream of whole rows. A strip whose byte count is given is inflated in one call into
// a buffer of its rows; a strip that does not decode that way (no count, a wrong one, data cut
// short or damaged) is inflated again row by row, which keeps the rows before the damage.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "coding/deflate_block.h"
#include "core/errors.h"
#include "core/stream.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr size_t kInputBlock = 32768;

class Inflater {
 public:
  Inflater() { std::memset(&z_, 0, sizeof z_); }
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }
  // A fresh stream for the next strip.
  int reset() {
    int r = ready_ ? inflateReset(&z_) : inflateInit(&z_);
    ready_ = r == Z_OK;
    z_.avail_in = 0;
    return ready_ ? kOk : kErrMemory;
  }
  // Fills one row from the strip's data at the stream's position.
  int row(int fd, bool reversed, uint8_t* out, size_t n) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out) {
      if (z_.avail_in == 0) {
        int got = stream_read(fd, input_, sizeof input_);
        if (got <= 0) return kErrRead;
        if (reversed) tiff_reverse_bytes(input_, static_cast<size_t>(got));
        z_.next_in = input_;
        z_.avail_in = static_cast<uInt>(got);
      }
      int r = inflate(&z_, Z_NO_FLUSH);
      // A row inflated in full goes out even when what follows it in the same call is damaged
      // (a bad block header, a wrong checksum): the damage shows at the next row, if any.
      if (z_.avail_out == 0 && r != Z_MEM_ERROR) return kOk;
      if (r == Z_STREAM_END) return kErrRead;
      if (r == Z_MEM_ERROR) return kErrMemory;
      if (r != Z_OK && r != Z_BUF_ERROR) return kErrBadHeader;  // a bad code in the data
    }
    return kOk;
  }

 private:
  z_stream z_;
  bool ready_ = false;
  uint8_t input_[kInputBlock];
};

}  // namespace

int tiff_decode_deflate(TiffRead& r) {
  WorkBuffer<uint8_t> row(r.raw_row_bytes);
  if (!row) return kErrMemory;
  auto inflater = std::make_unique<Inflater>();
  BlockInflater block;
  if (!block) return kErrMemory;
  WorkBuffer<uint8_t> packed, rows;
  const uint64_t available = tiff_stream_size(r.fd);
  // The strip in one call, into `rows`: false when it does not decode that way.
  auto whole = [&](const TiffStrip& s) {
    const uint64_t count = std::min<uint64_t>(tiff_strip_byte_count(r, s.index), available);
    const uint64_t out = uint64_t{s.rows} * r.raw_row_bytes;
    if (count == 0 || count > INT32_MAX || !inflate_size_plausible(count, out)) return false;
    if (tiff_seek_strip(r, s.index) < 0) return false;
    if (packed.size() < count && !packed.allocate(count)) return false;
    if (rows.size() < out && !rows.allocate(out)) return false;
    const int got = stream_read_full(r.fd, packed.data(), static_cast<int>(count));
    if (got > 0 && tiff_bytes_reversed(r.fields)) tiff_reverse_bytes(packed.data(), static_cast<size_t>(got));
    return got > 0 && block.inflate(packed.data(), static_cast<size_t>(got), rows.data(), out);
  };
  return tiff_walk_strips(
      r,
      [&](const TiffStrip& s) {
        if (whole(s)) {
          for (uint32_t k = 0; k < s.rows; ++k) {
            if (int rc = tiff_emit_row(r, rows.data() + uint64_t{k} * r.raw_row_bytes, s.first_row + k, 0); rc < 0) {
              return rc;
            }
          }
          return 0;
        }
        if (int rc = tiff_seek_strip(r, s.index); rc < 0) return rc;
        if (int rc = inflater->reset(); rc < 0) return rc;
        for (uint32_t k = 0; k < s.rows; ++k) {
          if (int rc = inflater->row(r.fd, tiff_bytes_reversed(r.fields), row.data(), row.size()); rc < 0) return rc;
          if (int rc = tiff_emit_row(r, row.data(), s.first_row + k, 0); rc < 0) return rc;
        }
        return 0;
      },
      TiffDamage::kPassOver);
}

}  // namespace imgkit
