// Saving the clipboard's picture as an uncompressed Windows bitmap file, without a bitmap
// handle: its DIB when there is one, else its device bitmap read back row by row.
//
// A clipboard DIB comes from another program and is read as hostile: its header, colour table
// and rows are all bounded by the block's own size, in 64 bits. The file always has a 40-byte
// header and a full colour table; what the DIB's table lacks is zero. Taken as they are: 1, 4,
// 8, 16, 24 and 32 bits per pixel, uncompressed or (16 and 32 bits) with bit-field masks, any
// header of 40 bytes or more, top-down rows (written bottom-up). Refused with -2: other bit
// counts, compressed rows, core (12-byte) headers, widths below 1, a height of 0, and sizes
// the block does not hold.
//
// The file is written beside its target and renamed over it when complete, as every save by
// name is, so a save that fails leaves an existing file as it was.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/c_api.h"
#include "core/errors.h"
#include "core/replacing_target.h"
#include "imgkit.h"
#include "imgkit_platform.h"

using namespace imgkit;

namespace {

constexpr int kSaved = 1;
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoBytes = 40;
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr size_t kMaskBytes = 12;
constexpr size_t kWriteChunk = size_t{1} << 20;

uint64_t stride(int64_t width, int bits) { return ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4; }

// ---- The clipboard, open for the length of one save ----------------------------------------

class OpenClipboard {
 public:
  explicit OpenClipboard(PLAT_HWND window) : open_(plat_open_clipboard(window) != 0) {}
  ~OpenClipboard() {
    if (open_) plat_close_clipboard();
  }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  bool ok() const { return open_; }

 private:
  bool open_;
};

class LockedBlock {
 public:
  explicit LockedBlock(PLAT_HGLOBAL block) : block_(block) {
    data_ = static_cast<const uint8_t*>(plat_global_lock(block));
    size_ = data_ ? plat_global_size(block) : 0;
  }
  ~LockedBlock() {
    if (data_) plat_global_unlock(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  PLAT_HGLOBAL block_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// ---- The file: headers, then rows --------------------------------------------------------

struct Layout {
  int32_t width = 0, height = 0;  // height > 0: the file's rows are bottom-up
  int bits = 0;
  uint32_t compression = kRgb;
  int32_t x_ppm = 0, y_ppm = 0;
  uint64_t row_bytes = 0;
  std::vector<uint8_t> table;  // the file's full colour table (none above 8 bits)
  uint8_t masks[kMaskBytes] = {};
};

// File header, info header, masks and table.
std::vector<uint8_t> file_head(const Layout& l) {
  size_t masks = l.compression == kBitFields ? kMaskBytes : 0;
  size_t offset = kFileHeaderBytes + kInfoBytes + masks + l.table.size();
  uint64_t image = l.row_bytes * static_cast<uint64_t>(l.height);
  std::vector<uint8_t> h(offset, 0);
  h[0] = 'B', h[1] = 'M';
  store_u32le(&h[2], static_cast<uint32_t>(offset + image));
  store_u32le(&h[10], static_cast<uint32_t>(offset));
  uint8_t* info = &h[kFileHeaderBytes];
  store_u32le(info, kInfoBytes);
  store_u32le(info + 4, static_cast<uint32_t>(l.width));
  store_u32le(info + 8, static_cast<uint32_t>(l.height));
  store_u16le(info + 12, 1);
  store_u16le(info + 14, static_cast<uint16_t>(l.bits));
  store_u32le(info + 16, l.compression);
  store_u32le(info + 20, static_cast<uint32_t>(image));
  store_u32le(info + 24, static_cast<uint32_t>(l.x_ppm));
  store_u32le(info + 28, static_cast<uint32_t>(l.y_ppm));
  // Used and important colours stay 0: the table is always full.
  if (masks) std::memcpy(info + kInfoBytes, l.masks, kMaskBytes);
  if (!l.table.empty()) std::memcpy(info + kInfoBytes + masks, l.table.data(), l.table.size());
  return h;
}

// The whole file must fit the format's 32-bit size field.
bool fits_file(const Layout& l) {
  return l.row_bytes * static_cast<uint64_t>(l.height) + kFileHeaderBytes + kInfoBytes + kMaskBytes + 1024 <= UINT32_MAX;
}

class FileOut {
 public:
  explicit FileOut(int fd) : fd_(fd) {}
  bool write(const void* data, uint64_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (ok_ && n > 0) {
      int count = static_cast<int>(std::min<uint64_t>(n, kWriteChunk));
      if (plat_file_write(fd_, p, count) != count) ok_ = false;
      p += count, n -= static_cast<uint64_t>(count);
    }
    return ok_;
  }

 private:
  int fd_;
  bool ok_ = true;
};

// ---- The DIB on the clipboard ------------------------------------------------------------

struct DibSource {
  Layout layout;
  const uint8_t* rows = nullptr;  // the block's rows, in their stored order
  bool top_down = false;
};

// Reads the DIB's header and finds its rows: 0, or -2 for what the block does not hold.
int parse_dib(const uint8_t* data, size_t size, DibSource* out) {
  SpanReader r(data, size);
  uint32_t header_size = r.u32le();
  int32_t width = r.i32le(), height = r.i32le();
  r.u16le();  // planes
  int bits = r.u16le();
  uint32_t compression = r.u32le();
  r.u32le();  // image size: computed, never trusted
  int32_t x_ppm = r.i32le(), y_ppm = r.i32le();
  uint32_t used = r.u32le();
  if (!r.ok() || header_size < kInfoBytes || header_size > size) return kErrOpen;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return kErrOpen;
  if (width <= 0 || height == 0 || height == INT32_MIN) return kErrOpen;
  bool fields = compression == kBitFields;
  if (compression != kRgb && !(fields && (bits == 16 || bits == 32))) return kErrOpen;

  Layout& l = out->layout;
  l.width = width;
  l.height = height < 0 ? -height : height;
  l.bits = bits;
  l.compression = compression;
  l.x_ppm = x_ppm, l.y_ppm = y_ppm;
  l.row_bytes = stride(width, bits);
  // Masks follow a 40-byte header and are inside the longer ones, at the same place.
  uint64_t offset = header_size;
  if (fields) {
    offset = std::max<uint64_t>(offset, kInfoBytes + kMaskBytes);
    if (offset > size) return kErrOpen;
    std::memcpy(l.masks, data + kInfoBytes, kMaskBytes);
  }
  uint64_t entries = used;
  if (bits <= 8) {
    uint64_t full = uint64_t{1} << bits;
    if (entries == 0 || entries > full) entries = full;
    l.table.assign(4 * full, 0);
    if (offset + 4 * entries > size) return kErrOpen;
    for (uint64_t i = 0; i < entries; ++i) {
      std::memcpy(&l.table[4 * i], data + offset + 4 * i, 3);  // reserved byte stays 0
    }
  }
  // Deeper DIBs may carry a table for palette devices too; the file has none.
  offset += 4 * entries;
  uint64_t image = l.row_bytes * static_cast<uint64_t>(l.height);
  if (offset > size || image > size - offset || !fits_file(l)) return kErrOpen;
  out->rows = data + offset;
  out->top_down = height < 0;
  return 0;
}

int write_dib(const DibSource& dib, int fd) {
  FileOut out(fd);
  std::vector<uint8_t> head = file_head(dib.layout);
  if (!out.write(head.data(), head.size())) return kErrWrite;
  const Layout& l = dib.layout;
  if (!dib.top_down) return out.write(dib.rows, l.row_bytes * static_cast<uint64_t>(l.height)) ? 0 : kErrWrite;
  for (int64_t row = int64_t{l.height} - 1; row >= 0; --row)
    if (!out.write(dib.rows + static_cast<uint64_t>(row) * l.row_bytes, l.row_bytes)) return kErrWrite;
  return 0;
}

// ---- The device bitmap on the clipboard ---------------------------------------------------

// The window DC the rows are read through, with the clipboard's palette selected for a palette
// bitmap when one is offered; put back on every path.
class TransferDc {
 public:
  explicit TransferDc(PLAT_HPALETTE palette) : window_(plat_get_active_window()), dc_(plat_get_dc(window_)) {
    if (dc_ && palette) old_palette_ = plat_select_palette(dc_, palette, 0);
  }
  ~TransferDc() {
    if (old_palette_) plat_select_palette(dc_, old_palette_, 0);
    if (dc_) plat_release_dc(window_, dc_);
  }
  TransferDc(const TransferDc&) = delete;
  TransferDc& operator=(const TransferDc&) = delete;
  PLAT_HDC dc() const { return dc_; }

 private:
  PLAT_HWND window_;
  PLAT_HDC dc_;
  PLAT_HPALETTE old_palette_ = 0;
};

struct ClipboardBitmap {
  Layout layout;
  PLAT_HBITMAP bitmap = 0;
};

int parse_bitmap(PLAT_HBITMAP bitmap, ClipboardBitmap* out) {
  PLAT_BITMAP bm{};
  if (!plat_get_object(bitmap, sizeof bm, &bm) || bm.width <= 0 || bm.height <= 0) return kErrOpen;
  int bits = bm.planes * bm.bits_pixel;
  // Deeper device bitmaps come out as 24-bit rows, shallower odd depths at the next DIB depth.
  if (bits != 1 && bits != 4 && bits != 8) bits = bits < 4 ? 1 : bits < 8 ? 4 : 24;
  Layout& l = out->layout;
  l.width = bm.width;
  l.height = bm.height;
  l.bits = bits;
  l.row_bytes = stride(bm.width, bits);
  if (!fits_file(l)) return kErrOpen;
  out->bitmap = bitmap;
  return 0;
}

int write_bitmap(ClipboardBitmap& src, PLAT_HPALETTE palette, int fd) {
  Layout& l = src.layout;
  // A palette offered beside a palette bitmap names its colours; otherwise the device's
  // palette does. 1- and 4-bit rows have the fixed tables of their depth.
  TransferDc transfer(l.bits == 8 ? palette : 0);
  if (!transfer.dc()) return kErrMemory;
  std::vector<uint8_t> info(kInfoBytes + 1024, 0);
  auto* header = reinterpret_cast<PLAT_BITMAPINFOHEADER*>(info.data());
  header->size = kInfoBytes;
  header->bit_count = static_cast<uint16_t>(l.bits);
  if (plat_get_dib_bits(transfer.dc(), src.bitmap, 0, static_cast<uint32_t>(l.height), nullptr, header,
                        PLAT_DIB_RGB_COLORS) <= 0)
    return kErrDdbBits;
  if (l.bits <= 8) {
    l.table.assign(info.begin() + kInfoBytes, info.begin() + kInfoBytes + (size_t{4} << l.bits));
    if (l.bits == 1) {
      const uint8_t black_white[8] = {0, 0, 0, 0, 255, 255, 255, 0};
      std::memcpy(l.table.data(), black_white, sizeof black_white);
    }
  }
  FileOut out(fd);
  std::vector<uint8_t> head = file_head(l);
  if (!out.write(head.data(), head.size())) return kErrWrite;
  std::vector<uint8_t> row(static_cast<size_t>(l.row_bytes));
  for (int32_t i = 0; i < l.height; ++i) {
    header->size = kInfoBytes;
    header->bit_count = static_cast<uint16_t>(l.bits);
    if (plat_get_dib_bits(transfer.dc(), src.bitmap, static_cast<uint32_t>(i), 1, row.data(), header,
                          PLAT_DIB_RGB_COLORS) != 1)
      return kErrDdbBits;
    if (!out.write(row.data(), row.size())) return kErrWrite;
  }
  return 0;
}

}  // namespace

extern "C" {

IMG_API int IMG_save_clipboard(const char* file_name, PLAT_HWND window) try {
  OpenClipboard clipboard(window);
  if (!clipboard.ok()) return kErrOpen;
  // Everything is checked before the file is touched.
  DibSource dib;
  ClipboardBitmap bitmap;
  PLAT_HGLOBAL dib_block = 0;
  if (plat_is_clipboard_format_available(PLAT_CF_DIB)) {
    dib_block = plat_get_clipboard_data(PLAT_CF_DIB);
  } else if (!plat_is_clipboard_format_available(PLAT_CF_BITMAP)) {
    return kErrOpen;
  }
  LockedBlock block(dib_block);
  if (dib_block) {
    if (!block.data()) return kErrOpen;
    if (int e = parse_dib(block.data(), block.size(), &dib)) return e;
  } else if (int e = parse_bitmap(plat_get_clipboard_data(PLAT_CF_BITMAP), &bitmap)) {
    return e;
  }
  if (!file_name || !*file_name) return kErrMemory;
  ReplacingTarget file(file_name);
  if (file.fd() < 0) return kErrMemory;
  int r = dib_block ? write_dib(dib, file.fd())
                    : write_bitmap(bitmap, plat_get_clipboard_data(PLAT_CF_PALETTE), file.fd());
  if (r < 0) return r;
  return file.commit() ? kSaved : kErrWrite;
} IMG_CATCH_ALL

}  // extern "C"
