// The band conversion: one reader thread, one writer (the caller's thread) and a ring of rows
// between them, handed over under one lock with waits on both sides.
#include "core/band_convert.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/dib.h"
#include "core/errors.h"
#include "core/format_table.h"
#include "core/settings.h"

namespace imgkit {

namespace {

// The reader's line callback returns this once the writer has stopped: the reader stops too,
// and its result says nothing of the input.
constexpr int kStoppedByWriter = -1001;

struct Band {
  int32_t code = 0;
  size_t ring_bytes = 0;

  std::mutex lock;
  std::condition_variable changed;
  bool reader_waiting = false, writer_waiting = false;

  // Set once by the reader (under the lock); read by the writer after header_seen.
  bool header_seen = false;
  IMG_IMAGEHEADER header{};
  int64_t height = 0;
  size_t row = 0;    // bytes per row in the ring (the packed bitmap's row size)
  int64_t slots = 0;  // rows in the ring
  std::unique_ptr<uint8_t[]> ring;

  // Rows [consumed, produced) are in the ring; produced is the next row the reader fills.
  int64_t produced = 0, consumed = 0;
  bool reader_done = false, writer_done = false, out_of_order = false;
  int reader_result = 0, writer_result = 0;
  DecodeDamage damage;
  int refused = 0;  // what the writer's checks said of the header

  uint8_t* slot(int64_t n) { return ring.get() + static_cast<size_t>(n % slots) * row; }

  // The reader may fill the next row: there is room (with the writer behind by no more than
  // half the ring when it had to wait, so that the two do not trade every row).
  bool room(bool after_wait) const {
    const int64_t in_ring = produced - consumed;
    return after_wait ? in_ring <= slots / 2 : in_ring < slots;
  }
  // Row n may be fetched: it and (when the writer had to wait) half a ring after it are in.
  bool ready(int64_t n, bool after_wait) const {
    if (produced <= n) return false;
    return !after_wait || produced - n >= std::min<int64_t>(std::max<int64_t>(slots / 2, 1), height - n);
  }
};

int band_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* b = static_cast<Band*>(user);
  if (!h || b->header_seen) return kErrBadHeader;
  if (h->biWidth < 1 || h->biHeight < 1 || !valid_bit_count(h->biBitCount)) return kErrBadHeader;
  IMG_IMAGEHEADER header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, h, kHeaderSize + palette_size(h));
  header.bmi.biSize = kHeaderSize;
  // What the writer would refuse stops the reader before a row is decoded.
  int refused = save_code_takes_depth(b->code, h->biBitCount) ? save_code_limits(b->code, &header.bmi) : kErrDepth;
  if (refused < 0) {
    std::lock_guard<std::mutex> guard(b->lock);
    b->refused = refused;
    return kStoppedByWriter;
  }
  const uint64_t row = row_size64(h->biWidth, h->biBitCount);
  if (row == 0 || row > UINT32_MAX) return kErrMemory;
  const int64_t slots = std::clamp<int64_t>(static_cast<int64_t>(b->ring_bytes / row), 2, h->biHeight);
  uint8_t* ring = new (std::nothrow) uint8_t[static_cast<size_t>(row) * static_cast<size_t>(slots)];
  if (!ring) return kErrMemory;
  std::lock_guard<std::mutex> guard(b->lock);
  b->ring.reset(ring);
  b->header = header;
  b->height = h->biHeight;
  b->row = static_cast<size_t>(row);
  b->slots = slots;
  b->header_seen = true;
  if (b->writer_waiting) b->changed.notify_one();
  return 1;
}

// Puts one row in the ring (zeros past `bytes`; all zeros for a null line), waiting for room.
int band_put(Band* b, const uint8_t* line, size_t bytes) {
  int64_t n;
  {
    std::unique_lock<std::mutex> guard(b->lock);
    if (!b->room(false)) {
      b->reader_waiting = true;
      b->changed.wait(guard, [b] { return b->writer_done || b->room(true); });
      b->reader_waiting = false;
    }
    if (b->writer_done) return kStoppedByWriter;
    n = b->produced;
  }
  // Row n's slot is the reader's alone until produced passes it.
  uint8_t* to = b->slot(n);
  const size_t have = line ? std::min(bytes, b->row) : 0;
  if (have) std::memcpy(to, line, have);
  std::memset(to + have, 0, b->row - have);
  std::lock_guard<std::mutex> guard(b->lock);
  b->produced = n + 1;
  if (b->writer_waiting && b->ready(b->consumed, true)) b->changed.notify_one();
  return 0;
}

int band_line(uint8_t* line, void* user, int n, int bytes) {
  auto* b = static_cast<Band*>(user);
  if (!b->header_seen) return kErrBadHeader;
  // A faulty reader's stray line is dropped, as the bitmap builder drops it.
  if (n < 0 || n >= b->height) return 0;
  if (n < b->produced) {
    // A row again, or rows out of order (an interlaced picture's passes): not for a band.
    std::lock_guard<std::mutex> guard(b->lock);
    b->out_of_order = true;
    return kErrBandOrder;
  }
  // Rows a reader passes over read as zeros, as they do in a bitmap.
  while (b->produced < n) {
    if (int r = band_put(b, nullptr, 0)) return r;
  }
  return band_put(b, line, bytes < 0 ? 0 : static_cast<size_t>(bytes));
}

int band_fetch(void* context, uint8_t* buffer, int n, int bytes) {
  auto* b = static_cast<Band*>(context);
  if (int r = status_report(static_cast<int32_t>(b->height)); r < 0) return r;
  if (bytes <= 0) return 0;
  const size_t want = static_cast<size_t>(bytes);
  // A line outside the image reads as zeros, as the library's own fetch gives it.
  if (n < 0 || n >= b->height) {
    std::memset(buffer, 0, want);
    return 0;
  }
  {
    std::unique_lock<std::mutex> guard(b->lock);
    if (n != b->consumed) {
      b->out_of_order = true;
      return kErrBandOrder;
    }
    if (!b->ready(n, false) && !b->reader_done) {
      b->writer_waiting = true;
      b->changed.wait(guard, [b, n] { return b->reader_done || b->ready(n, true); });
      b->writer_waiting = false;
    }
    if (!b->ready(n, false)) {
      // The reader ended without this row: its failure, or a row it never gave (zeros).
      if (b->reader_result < 0) return b->reader_result;
      std::memset(buffer, 0, want);
      b->consumed = n + 1;
      return 0;
    }
  }
  const size_t have = std::min(want, b->row);
  std::memcpy(buffer, b->slot(n), have);
  if (have < want) std::memset(buffer + have, 0, want - have);
  std::lock_guard<std::mutex> guard(b->lock);
  b->consumed = n + 1;
  if (b->reader_waiting && b->room(true)) b->changed.notify_one();
  return 0;
}

}  // namespace

bool save_code_streams(int code) {
  switch (code) {
    case IMG_TYPE_TIFF: case IMG_TYPE_TIFF_HUFFMAN: case IMG_TYPE_TIFF_G3: case IMG_TYPE_TIFF_G3_2D:
    case IMG_TYPE_TIFF_G4: case IMG_TYPE_TIFF_LZW: case IMG_TYPE_TIFF_PACKBITS: case IMG_TYPE_TIFF_DEFLATE:
    case IMG_TYPE_TIFF_JPEG: case IMG_TYPE_JPEG: case IMG_TYPE_PNG: case IMG_TYPE_PNM: case IMG_TYPE_PAM:
      return true;
    default:
      return false;
  }
}

int band_convert(int in_fd, int32_t page, int out_fd, int32_t code, BandOutcome* outcome, size_t ring_bytes) {
  BandOutcome local;
  BandOutcome& out = outcome ? *outcome : local;
  out = BandOutcome{};
  const LibrarySettings& s = settings();
  if (s.decode_reduction != 0 || s.decode_width != 0 || s.decode_height != 0) return kErrBandOrder;
  if (!writer_for_code(code)) return out.save = kErrFormat;

  Band band;
  band.code = code;
  band.ring_bytes = ring_bytes;
  std::thread reader;
  try {
    reader = std::thread([&band, in_fd, page] {
      // The decode entry catches whatever its reader throws: nothing leaves this thread.
      int r = IMGLOW_decompress_bitmap(in_fd, 0, page, band_line, &band, band_header);
      const DecodeDamage damage = last_decode_damage();  // this thread's record
      std::lock_guard<std::mutex> guard(band.lock);
      if (r >= 0 && !band.header_seen) r = kErrBadHeader;
      band.reader_result = r;
      band.damage = damage;
      band.reader_done = true;
      band.changed.notify_one();
    });
  } catch (...) {
    return out.decode = kErrMemory;
  }

  bool start = false;
  {
    std::unique_lock<std::mutex> guard(band.lock);
    band.writer_waiting = true;
    band.changed.wait(guard, [&band] { return band.header_seen || band.reader_done; });
    band.writer_waiting = false;
    // A reader that gave its header and all its rows may be done already: the rows are in.
    start = band.header_seen && (!band.reader_done || band.reader_result >= 0);
  }
  int saved = 0;
  if (start) {
    IMG_IMAGEHEADER header = band.header;
    saved = IMGLOW_save_bitmap(out_fd, &header.bmi, code, band_fetch, &band);
  }
  {
    std::lock_guard<std::mutex> guard(band.lock);
    band.writer_result = saved;
    band.writer_done = true;
    band.changed.notify_one();
  }
  reader.join();

  out.header_seen = band.header_seen;
  out.header = band.header;
  out.damage = band.damage;
  if (band.out_of_order) return kErrBandOrder;
  const int read = band.reader_result;
  if (band.refused < 0) return out.save = band.refused;
  if (read < 0 && read != kStoppedByWriter) return out.decode = read;
  if (saved < 0) return out.save = saved;
  return 0;
}

}  // namespace imgkit
