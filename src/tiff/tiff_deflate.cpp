// Deflate strips and tiles (compression 8, and 32946 as older writers numbered it): each strip
// a zlib stream of whole rows.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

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
      if (r == Z_STREAM_END) return z_.avail_out ? kErrRead : kOk;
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
  return tiff_walk_strips(
      r,
      [&](const TiffStrip& s) {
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
