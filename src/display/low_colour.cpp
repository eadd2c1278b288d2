#include "display/low_colour.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "colour/burkes.h"
#include "colour/colour_dib.h"
#include "core/ordered_dither.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "display/render.h"

namespace imgkit {

namespace {

enum class LowColourPath { Unchanged, Ordered332, Diffused332, Sixteen };

constexpr int kDiffusionMode = 2;

// Depth 1 counts as 4: a monochrome display shows the 16-colour dither best. A PostScript
// printer reports one bit but halftones colour itself, better than any dither sent to it.
LowColourPath choose_path(PLAT_HDC dc, int band_bits) {
  if (device_is_postscript(dc)) return LowColourPath::Unchanged;
  int device = plat_get_device_caps(dc, PLAT_BITSPIXEL);
  if (device == 1) device = 4;
  const LibrarySettings& s = settings();
  const bool dither = s.dither_mode != 0;
  const LowColourPath palette_path = s.dither_mode == kDiffusionMode ? LowColourPath::Diffused332 : LowColourPath::Ordered332;
  struct Row {
    int band, device;
    bool wanted;
    LowColourPath path;
  };
  const Row table[] = {
      {24, 8, dither, palette_path},
      {8, 8, s.auto_colour != 0, palette_path},
      {24, 4, dither, LowColourPath::Sixteen},
      {8, 4, dither, LowColourPath::Sixteen},
  };
  for (const Row& r : table)
    if (r.band == band_bits && r.device == device && r.wanted) return r.path;
  return LowColourPath::Unchanged;
}

template <typename T>
std::unique_ptr<T[]> work_block(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// A header for the reduced rows: bit count, the band's width and rows, a table of `entries`.
struct OutputHeader {
  std::unique_ptr<uint8_t[]> block;
  IMG_BITMAPINFOHEADER* header() { return reinterpret_cast<IMG_BITMAPINFOHEADER*>(block.get()); }
  bool make(const BandView& band, int bits) {
    block = work_block<uint8_t>(kImageHeaderBytes);
    if (!block) return false;
    header_init(header(), band.width, band.rows_count, bits);
    return true;
  }
};

int send(PLAT_HDC dc, const BandView& band, IMG_BITMAPINFOHEADER* header, const uint8_t* rows, uint32_t usage) {
  plat_stretch_dib_bits(dc, band.x, band.top, band.width, band.rows_count, 0, 0, band.width, band.rows_count, rows,
                        reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(header), usage, band.slot->rop);
  return 1;
}

// The band's row r (0 is the bottom) as blue, green, red and grey per pixel.
void expand_band_row(const BandView& band, int32_t r, uint8_t* out) {
  const uint32_t row_bytes = row_size(band.width, band.header->biBitCount);
  expand_row_bgri(band.rows + static_cast<size_t>(r) * row_bytes, band.width, band.header->biBitCount,
                  palette_of(band.header), out);
}

// Ordered 3-3-2: matrix row from the band's top plus the row, column from the pixels left in
// the row.
void ordered_332_row(const BandView& band, int32_t r, const uint8_t* bgri, uint8_t* out) {
  const uint8_t* m = kThresholdMatrix[(band.top + r) & 7];
  for (int32_t x = 0; x < band.width; ++x, bgri += 4) out[x] = ordered_332(bgri[2], bgri[1], bgri[0], m[(band.width - x) & 7]);
}

int palette_output(PLAT_HDC dc, const BandView& band, bool diffuse) {
  const int32_t w = band.width, n = band.rows_count;
  const uint32_t out_row = row_size(w, 8);
  OutputHeader out;
  auto bgri = work_block<uint8_t>(4 * static_cast<size_t>(w));
  auto rows = work_block<uint8_t>(static_cast<size_t>(out_row) * n);
  std::unique_ptr<BurkesRows> burkes(diffuse ? new (std::nothrow) BurkesRows(w) : nullptr);
  if (!out.make(band, 8) || !bgri || !rows || (diffuse && !burkes)) return kErrMemory;
  default_palette(out.header(), "332");
  if (diffuse) {
    // The error rows start afresh in every band; rows past the band's last repeat it.
    for (int32_t r = 0; r < 2; ++r) {
      burkes->advance();
      expand_band_row(band, std::min(r, n - 1), bgri.get());
      burkes->load_next(bgri.get(), 4);
    }
  }
  for (int32_t r = 0; r < n; ++r) {
    uint8_t* dest = rows.get() + static_cast<size_t>(r) * out_row;
    if (diffuse) {
      burkes_332_row(*burkes, palette_of(out.header()), dest);
      burkes->advance();
      expand_band_row(band, std::min(r + 2, n - 1), bgri.get());
      burkes->load_next(bgri.get(), 4);
    } else {
      expand_band_row(band, r, bgri.get());
      ordered_332_row(band, r, bgri.get(), dest);
    }
  }
  uint32_t usage = PLAT_DIB_RGB_COLORS;
  if (band.slot->display_palette && band.slot->previous_palette) {
    // A realised display palette holds the 3-3-2 colours: indices go straight through it.
    auto* indices = reinterpret_cast<uint16_t*>(palette_of(out.header()));
    for (uint16_t i = 0; i < 256; ++i) indices[i] = i;
    usage = PLAT_DIB_PAL_COLORS;
  }
  return send(dc, band, out.header(), rows.get(), usage);
}

// 16 colours: in pairs of pixels, the first in the high nibble; the threshold row
// follows the band bitmap's row counter, which runs on across bands.
int sixteen_output(PLAT_HDC dc, const BandView& band) {
  const int32_t w = band.width, n = band.rows_count;
  const uint32_t out_row = row_size(w, 4);
  OutputHeader out;
  // One pixel more: an odd width's last pair takes a zero pixel into its padding nibble.
  auto bgri = work_block<uint8_t>(4 * (static_cast<size_t>(w) + 1));
  auto rows = work_block<uint8_t>(static_cast<size_t>(out_row) * n);
  if (!out.make(band, 4) || !bgri || !rows) return kErrMemory;
  default_palette(out.header(), "dither");
  const int32_t pairs = (w + 1) / 2;
  for (int32_t r = 0; r < n; ++r) {
    expand_band_row(band, r, bgri.get());
    const uint8_t* m = kThresholdMatrix[band.slot->display_row & 7];
    uint8_t* dest = rows.get() + static_cast<size_t>(r) * out_row;
    const uint8_t* p = bgri.get();
    for (int32_t j = 0; j < pairs; ++j, p += 8) {
      int first = ordered_sixteen(p[2], p[1], p[0], m[(2 * j) & 7], kDitherLow);
      int second = ordered_sixteen(p[6], p[5], p[4], m[(2 * j + 1) & 7], kDitherLow);
      dest[j] = static_cast<uint8_t>(first << 4 | second);
    }
    ++band.slot->display_row;
  }
  return send(dc, band, out.header(), rows.get(), PLAT_DIB_RGB_COLORS);
}

}  // namespace

int low_colour_band_output(PLAT_HDC dc, const BandView& band) {
  switch (choose_path(dc, band.header->biBitCount)) {
    case LowColourPath::Ordered332: return palette_output(dc, band, false);
    case LowColourPath::Diffused332: return palette_output(dc, band, true);
    case LowColourPath::Sixteen: return sixteen_output(dc, band);
    default: return 0;
  }
}

}  // namespace imgkit
