// TIFF separate planes (PlanarConfiguration 2): the strip decoders put each plane's rows into a
// plane file, and once all planes are there every image row is combined from them.
#include <cstring>
#include <vector>

#include "core/dib.h"
#include "core/errors.h"
#include "imgkit_platform.h"
#include "tiff/tiff_read.h"

namespace imgkit {

int tiff_plane_file_line(uint8_t* row, void* read, int index, int) {
  TiffRead& r = *static_cast<TiffRead*>(read);
  if (index < 0) return 0;
  int64_t at = int64_t{index} * r.plane_row_bytes;
  if (at > INT32_MAX || plat_file_seek(r.plane_fd, static_cast<int32_t>(at), 0) != at) return kErrWrite;
  int n = static_cast<int>(r.plane_row_bytes);
  return plat_file_write(r.plane_fd, row, n) == n ? 0 : kErrWrite;
}

TiffPlaneFile::~TiffPlaneFile() {
  if (r.plane_fd >= 0) plat_file_close(r.plane_fd);
  r.plane_fd = -1;
  temp_file_remove(r.plane_path);
}

int tiff_combine_planes(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t w = f.width, p = r.plane_row_bytes;
  const uint32_t planes = f.samples_per_pixel;
  WorkBuffer<uint8_t> in(uint64_t{p} * planes);
  WorkBuffer<uint8_t> row(row_size64(w, 24) + 64);
  if (!in || !row) return kErrMemory;
  for (uint32_t y = 0; y < f.length; ++y) {
    for (uint32_t k = 0; k < planes; ++k) {
      int64_t at = (int64_t{k} * f.length + y) * p;
      uint8_t* dst = in.data() + uint64_t{k} * p;
      if (plat_file_seek(r.plane_fd, static_cast<int32_t>(at), 0) != at ||
          plat_file_read(r.plane_fd, dst, static_cast<int>(p)) != static_cast<int>(p)) {
        std::memset(dst, 0, p);  // a plane the strips never reached
      }
    }
    const uint8_t* red = in.data();
    const uint8_t* green = red + p;
    const uint8_t* blue = green + p;
    auto bit = [](const uint8_t* s, uint32_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; };
    if (planes == 2) {
      // Grey and alpha: an 8-bit grey row.
      std::memcpy(row.data(), in.data(), w);
      if (tiff_has_alpha(f)) tiff_over_white(row.data(), in.data() + p, w, 1, 1, f.extra_samples);
      int rc = r.sink_line(row.data(), r.sink_user, static_cast<int>(y), static_cast<int>(f.dib_row_size));
      if (rc < 0) return rc;
      continue;
    }
    if (f.bits_per_sample >= 8) {  // wider planes hold their samples narrowed to 8 bits
      for (uint32_t x = 0; x < w; ++x) {
        row[3 * x] = blue[x];
        row[3 * x + 1] = green[x];
        row[3 * x + 2] = red[x];
      }
      if (planes == 4 && tiff_has_alpha(f)) tiff_over_white(row.data(), blue + p, w, 3, 1, f.extra_samples);
    } else if (f.bits_per_sample == 1 && planes == 4) {
      // Index bits for the "dither" palette: 8 from the fourth plane, 4, 2, 1 from the others.
      const uint8_t* fourth = blue + p;
      for (uint32_t x = 0; x < w; ++x) {
        int v = bit(fourth, x) << 3 | bit(red, x) << 2 | bit(green, x) << 1 | bit(blue, x);
        row[x >> 1] = static_cast<uint8_t>(x & 1 ? (row[x >> 1] & 0xF0) | v : v << 4);
      }
    } else if (f.bits_per_sample == 1) {
      for (uint32_t x = 0; x < w; ++x) {
        row[3 * x] = bit(blue, x) ? 255 : 0;
        row[3 * x + 1] = bit(green, x) ? 255 : 0;
        row[3 * x + 2] = bit(red, x) ? 255 : 0;
      }
    }
    const int bytes = static_cast<int>(row_size(static_cast<int32_t>(w), 24));
    int rc = r.sink_line(row.data(), r.sink_user, static_cast<int>(y), bytes);
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace imgkit
