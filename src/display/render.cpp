// The band renderer: scales a handle's crop rectangle to a device rectangle band by band
// through a temporary band bitmap, applying the tone settings, and on monochrome devices
// diffuses the grey levels with the Stucki kernel at device resolution.
#include "display/render.h"
#include "display/low_colour.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "colour/colour_dib.h"
#include "colour/stucki.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/dib_edit.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/tone.h"

namespace imgkit {

namespace {

// The band bitmap's block, and the part of it header, colour table and rows may fill: the
// budget keeps memory use independent of the destination's size.
constexpr size_t kBandBlockBytes = 0x12000;
constexpr uint32_t kBandBudget = 61440;
constexpr size_t kTechnologyBytes = 40;
constexpr int kPrintCurveDpi = 300;


// One band bitmap: a slot of its own whose DIB header claims the whole destination height
// while the block holds one band.
class BandBitmap {
 public:
  ~BandBitmap() {
    if (handle_ >= 0) slot_free(handle_);  // never slot_free_keep: the palette is the source's
  }
  int create(const BitmapSlot& src, const IMG_BITMAPINFOHEADER* src_header, int32_t w, int32_t h, int bits) {
    handle_ = slot_alloc();
    if (handle_ < 0) return handle_;
    BitmapSlot* b = slot_get(handle_);
    PLAT_HGLOBAL memory = plat_global_alloc(kBandBlockBytes);
    if (!memory) return kErrMemory;
    b->dib_memory = memory;
    dib_ = static_cast<uint8_t*>(plat_global_lock(memory));
    if (!dib_) return kErrMemory;
    b->locked_dib = dib_;
    b->width = w;
    b->height = h;
    b->row_size = row_size(w, bits);
    b->rop = src.rop;
    b->display_palette = src.display_palette;
    b->previous_palette = src.previous_palette;
    b->display_row = 0;
    auto* hdr = header();
    header_init(hdr, w, h, bits);
    hdr->biSizeImage = 0;
    if (bits == 1 && src_header->biBitCount != 1) {
      default_palette(hdr, "tiff");
    } else {
      std::memcpy(palette_of(hdr), palette_of(src_header), palette_bytes(bits));
    }
    return 0;
  }
  IMG_BITMAPINFOHEADER* header() { return reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib_); }
  uint8_t* rows() { return dib_pixels(header()); }
  BitmapSlot* slot() { return slot_get(handle_); }

 private:
  int handle_ = -1;
  uint8_t* dib_ = nullptr;
};

// Scales destination line k (from the bottom) of the crop into `out` at the source depth.
class RowScaler {
 public:
  RowScaler(const BitmapSlot& s, const IMG_BITMAPINFOHEADER* hdr, const Crop& c, int32_t w, int32_t h)
      : slot_(s), pixels_(dib_pixels(const_cast<IMG_BITMAPINFOHEADER*>(hdr))), bits_(hdr->biBitCount), crop_(c),
        w_(w), h_(h), scratch_(s.row_size + 16, 0) {
    step_ = (static_cast<uint64_t>(c.width) << 16) / static_cast<uint64_t>(w);
    switch (bits_) {
      case 24: offset_ = static_cast<size_t>(c.x) * 3; break;
      case 8: offset_ = static_cast<size_t>(c.x); break;
      case 4: offset_ = static_cast<size_t>(c.x) / 2; break;  // whole bytes: an odd edge starts early
      default: offset_ = static_cast<size_t>(c.x) / 8, start_bit_ = c.x & 7; break;
    }
  }
  void scale(int64_t k, uint8_t* out) {
    uint64_t base = static_cast<uint64_t>(slot_.height) - crop_.y - crop_.height;
    uint64_t row = base + static_cast<uint64_t>(k) * static_cast<uint64_t>(crop_.height) / static_cast<uint64_t>(h_);
    row = std::min<uint64_t>(row, static_cast<uint64_t>(slot_.height) - 1);
    // Through a copy with slack: the 4-bit scaler reads one pixel past an odd last one.
    std::memcpy(scratch_.data(), pixels_ + row * slot_.row_size, slot_.row_size);
    line_scale(scratch_.data() + offset_, start_bit_, out, w_, bits_, step_);
  }
  int bits() const { return bits_; }

 private:
  const BitmapSlot& slot_;
  const uint8_t* pixels_;
  int bits_;
  Crop crop_;
  int32_t w_, h_;
  std::vector<uint8_t> scratch_;
  uint64_t step_ = 0;
  size_t offset_ = 0;
  int start_bit_ = 0;
};

// Stucki error diffusion over three accumulator rows that run on from band to band.
class StuckiDiffuser {
 public:
  StuckiDiffuser(RowScaler& scaler, const IMG_RGBQUAD* palette, const uint8_t* tone, int32_t w, RenderMode mode, int32_t h)
      : scaler_(scaler), palette_(palette), tone_(tone), w_(w), mode_(mode), h_(h),
        scaled_(row_size64(w, scaler.bits()) + 8, 0) {
    for (auto& r : acc_) r.assign(static_cast<size_t>(w) + 4, 0);
  }
  int start() {
    for (int i = 0; i < 3; ++i) {
      int r = load(i, &acc_[i]);
      if (r < 0) return r;
    }
    return 0;
  }
  // Diffuses destination line k into the 1-bit row `bits` (cleared by the caller).
  int line(int64_t k, uint8_t* bits) {
    stucki_diffuse_row(acc_[0].data() + kStuckiSpare, acc_[1].data() + kStuckiSpare, acc_[2].data() + kStuckiSpare,
                       w_, (k & 1) == 0, bits);
    std::swap(acc_[0], acc_[1]);
    std::swap(acc_[1], acc_[2]);
    return load(k + 3, &acc_[2]);
  }

 private:
  int load(int64_t k, std::vector<int32_t>* row) {
    if (mode_ == RenderMode::Print) {
      int r = status_report(h_);
      if (r < 0) return r;
    }
    std::fill(row->begin(), row->end(), 0);
    scaler_.scale(k, scaled_.data());
    int32_t* out = row->data() + 2;
    const uint8_t* s = scaled_.data();
    const uint8_t* T = tone_;
    for (int32_t x = 0; x < w_; ++x) {
      if (scaler_.bits() == 24) {
        const uint8_t* p = s + 3 * static_cast<size_t>(x);
        out[x] = T[mono_level(p[2], p[1], p[0])];
      } else {
        int i = scaler_.bits() == 8 ? s[x] : (x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4;
        const IMG_RGBQUAD& c = palette_[i];
        out[x] = static_cast<uint8_t>(mono_level(T[c.rgbRed], T[c.rgbGreen], T[c.rgbBlue]));
      }
    }
    return 0;
  }

  RowScaler& scaler_;
  const IMG_RGBQUAD* palette_;
  const uint8_t* tone_;
  int32_t w_;
  RenderMode mode_;
  int32_t h_;
  std::vector<uint8_t> scaled_;
  std::vector<int32_t> acc_[3];
};

// Sends a finished band: reduced on the fly for low-colour devices when the settings ask,
// otherwise 1:1 as it is.
int band_output(BandBitmap& band, PLAT_HDC dc, int32_t x, int64_t top, int32_t w, int32_t rows) {
  IMG_BITMAPINFOHEADER* hdr = band.header();
  hdr->biXPelsPerMeter = 0;
  hdr->biYPelsPerMeter = 0;
  int32_t y = static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX));
  int sent = low_colour_band_output(dc, BandView{hdr, band.rows(), band.slot(), x, y, w, rows});
  if (sent != 0) return sent < 0 ? sent : 0;
  plat_stretch_dib_bits(dc, x, y, w, rows, 0, 0, w, rows, band.rows(),
                        reinterpret_cast<const PLAT_BITMAPINFOHEADER*>(hdr), PLAT_DIB_RGB_COLORS, band.slot()->rop);
  return 0;
}

}  // namespace

void mono_tone_table(int32_t contrast, int32_t brightness, bool print_curve, uint8_t table[256]) {
  uint32_t c128 = static_cast<uint32_t>(contrast) + 128u;
  uint32_t k = (c128 & 0x7FFFFFFFu) == 0 ? 0 : (c128 & 0x7FFFFFu) * 2u;
  for (uint32_t i = 0; i < 256; ++i) {
    int64_t v = static_cast<int64_t>((k * i) >> 8) - contrast + brightness;
    v = std::clamp<int64_t>(v, 0, 255);
    if (print_curve) {
      // Solid black smears on paper at 300 dpi and above: the darkest level prints as 24.
      int64_t p = static_cast<int64_t>(std::trunc(std::pow(static_cast<double>(v) / 255.0, 0.33333333) * 220.0)) + 24;
      v = p >= 255 ? 255 : p;
    }
    table[i] = static_cast<uint8_t>(v);
  }
  table[255] = 255;
}

bool device_wants_print_curve(PLAT_HDC dc) {
  if (plat_get_device_caps(dc, PLAT_LOGPIXELSX) < kPrintCurveDpi) return false;
  int32_t escape = PLAT_GETSCALINGFACTOR;
  if (plat_escape(dc, PLAT_QUERYESCSUPPORT, sizeof escape, &escape, nullptr) <= 0) return true;
  PLAT_POINT factor{0, 0};
  plat_escape(dc, PLAT_GETSCALINGFACTOR, 0, nullptr, &factor);
  return factor.x == 0;
}

bool device_is_postscript(PLAT_HDC dc) {
  // Devices that do not answer the escape leave the buffer as it was: zeroed, so they are not
  // PostScript; the last byte stays a terminator whatever a device writes.
  char technology[kTechnologyBytes] = {};
  plat_escape(dc, PLAT_GETTECHNOLOGY, 0, nullptr, technology);
  technology[kTechnologyBytes - 1] = '\0';
  return strcasecmp(technology, "PostScript") == 0;
}

bool device_wants_mono(PLAT_HDC dc, int bits) {
  uint32_t colours = static_cast<uint32_t>(plat_get_device_caps(dc, PLAT_NUMCOLORS));
  return colours < 4 && bits >= 4 && !device_is_postscript(dc);
}

int band_render(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool mono, RenderMode mode,
                const uint8_t* fixed_tone) {
  SlotDib lock(handle);
  if (int e = lock.error()) return e;
  BitmapSlot* slot = lock.slot();
  if (w <= 0 || h <= 0) return 0;
  auto* src_header = lock.header();
  int src_bits = src_header->biBitCount;
  if (!valid_bit_count(src_bits) || slot->width < 1 || slot->height < 1) return kErrBadHeader;
  int band_bits = mono ? 1 : src_bits;
  uint64_t band_row = row_size64(w, band_bits);
  uint32_t table_bytes = palette_bytes(band_bits);
  // A band row wider than the budget (24-bit rows of 20467 pixels and more) cannot be drawn;
  // saying so is better than a blank picture reported as drawn.
  if (band_row == 0) return 0;
  if (kHeaderSize + table_bytes + band_row > kBandBudget) return kErrMemory;
  int32_t rows_per_band = static_cast<int32_t>((kBandBudget - kHeaderSize - table_bytes) / band_row);

  Crop crop = clamped_crop(*slot);
  BandBitmap band;
  int r = band.create(*slot, src_header, w, h, band_bits);
  if (r < 0) return r;

  uint8_t tone[256];
  if (mono) {
    mono_tone_table(slot->contrast, slot->brightness, device_wants_print_curve(dc), tone);
  } else if (fixed_tone) {
    std::memcpy(tone, fixed_tone, sizeof tone);
  } else {
    tone_table_build(slot->gamma, slot->brightness, slot->contrast, tone);
  }
  RowScaler scaler(*slot, src_header, crop, w, h);
  StuckiDiffuser diffuser(scaler, palette_of(src_header), tone, w, mode, h);
  if (mono && (r = diffuser.start()) < 0) return r;

  int32_t bands, last_rows;
  if (rows_per_band >= h) {
    bands = 1, rows_per_band = h, last_rows = h;
  } else {
    bands = h / rows_per_band;
    last_rows = h - bands * rows_per_band;
    if (last_rows > 0) ++bands; else last_rows = rows_per_band;
  }
  uint8_t* rows = band.rows();
  int64_t line = 0;  // destination line, from the bottom
  for (int32_t b = 0; b < bands; ++b) {
    int32_t n = b == bands - 1 ? last_rows : rows_per_band;
    if (mono) std::memset(rows, 0, static_cast<size_t>(band_row) * n);
    for (int32_t i = 0; i < n; ++i, ++line) {
      uint8_t* out = rows + static_cast<size_t>(band_row) * i;
      if (mono) {
        if ((r = diffuser.line(line, out)) < 0) return r;
      } else {
        if (mode == RenderMode::Print && (r = status_report(h)) < 0) return r;
        scaler.scale(line, out);
      }
    }
    if (!mono) {
      if (src_bits == 24) {
        uint8_t* end = rows + static_cast<size_t>(band_row) * n;
        for (uint8_t* p = rows; p < end; ++p) *p = tone[*p];
      } else if (b == 0 && src_bits != 1) {
        auto* table = reinterpret_cast<uint8_t*>(palette_of(band.header()));
        for (uint32_t i = 0; i < table_bytes; ++i) table[i] = tone[table[i]];
      }
    }
    int64_t top = int64_t{y} + h - line;
    if ((r = band_output(band, dc, x, top, w, n)) < 0) return r;
  }
  return 0;
}

}  // namespace imgkit
