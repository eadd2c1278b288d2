// Leniency, as for a single scan: where a scan's data end, its remaining blocks keep what the
// earlier scans gave them (coefficients not yet sent are zero), and a code that fails to decode
// there is the end of the data; a stream that ends between scans gives the picture of the scans
// it holds. A scan that breaks the progression rules of T.81 G.1.1.1 is refused.
#include "codecs/jpeg/jpeg_progressive.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "coding/jpeg_idct.h"
#include "core/damage.h"
#include "coding/jpeg_progressive_blocks.h"
#include "coding/jpeg_restart.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/work_buffer.h"

namespace imgkit {

namespace {

constexpr int kMaxScans = 1000;
// How far ahead of the block being decoded an AC scan fetches; the best of 3, 6 and 12 in the
// benchmark (not far enough to pass a row's end in all but the narrowest pictures, where a
// fetch that goes to waste costs next to nothing).
constexpr int kPrefetchBlocks = 6;

// Both cache lines of the block kPrefetchBlocks on: a scan's blocks come one after another,
// and asking for them ahead keeps its decoding from waiting on memory. A hint only: the
// address may lie past the store (a prefetch never faults), so it is reckoned as a number, not
// by pointer arithmetic.
inline void prefetch_block_ahead(const int16_t* coef) {
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(coef) + 64 * sizeof(int16_t) * kPrefetchBlocks;
  __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64), 1);
}


// Coefficients of every block of the image, component by component, each component's blocks
// covering whole MCUs; beside them each block's mask of non-zero AC coefficients (see
// jpeg_ac_refine), kept by progressive scans only. The DC coefficients of a progressive frame
// are kept apart, one after another: its DC scans then run through two bytes per block rather
// than a cache line.
struct CoefficientStore {
  // From the tracked table, where a large block comes straight from the kernel with huge pages:
  // every scan goes over the whole store, and in 4 KiB pages that costs a fault for each page
  // when it is first filled and a TLB miss for nearly every block when it is revisited.
  WorkBuffer<uint8_t> memory;
  int16_t* base[4] = {};
  uint64_t* mask_base[4] = {};
  int16_t* dc_base[4] = {};
  int blocks_across[4] = {};
  int blocks_down[4] = {};
  size_t index(int c, int by, int bx) const {
    return static_cast<size_t>(by) * static_cast<size_t>(blocks_across[c]) + static_cast<size_t>(bx);
  }
  int16_t* block(int c, int by, int bx) { return base[c] + index(c, by, bx) * 64; }
  uint64_t* mask(int c, int by, int bx) { return mask_base[c] + index(c, by, bx); }
  int16_t* dc(int c, int by, int bx) { return dc_base[c] + index(c, by, bx); }
};

int make_store(const JpegImageLayout& layout, const JpegMcuRows& rows, CoefficientStore* s) {
  uint64_t blocks = 0;
  uint64_t at[4] = {};
  for (int c = 0; c < layout.components; ++c) {
    s->blocks_across[c] = rows.mcus_across() * layout.h[c];
    s->blocks_down[c] = rows.mcu_rows() * layout.v[c];
    at[c] = blocks;
    blocks += uint64_t{static_cast<uint32_t>(s->blocks_across[c])} * static_cast<uint32_t>(s->blocks_down[c]);
  }
  // Per block: 64 coefficients, the mask, the DC coefficient.
  constexpr uint64_t kBlockBytes = 64 * sizeof(int16_t) + sizeof(uint64_t) + sizeof(int16_t);
  if (blocks > SIZE_MAX / kBlockBytes) return kErrMemory;
  if (!s->memory.allocate(static_cast<size_t>(blocks * kBlockBytes))) return kErrMemory;
  auto* coefficients = reinterpret_cast<int16_t*>(s->memory.get());
  auto* masks = reinterpret_cast<uint64_t*>(coefficients + blocks * 64);
  auto* dcs = reinterpret_cast<int16_t*>(masks + blocks);
  for (int c = 0; c < layout.components; ++c) {
    s->base[c] = coefficients + at[c] * 64;
    s->mask_base[c] = masks + at[c];
    s->dc_base[c] = dcs + at[c];
  }
  return kOk;
}

enum class ScanKind { kSequential, kDcFirst, kDcRefine, kAcFirst, kAcRefine };

// What one scan does, from its header; kErrBadHeader for a progression T.81 does not allow.
int scan_kind(const JpegDecoder& d, const JpegScanHeader& s, ScanKind* kind) {
  if (d.frame.marker != kJpegSof2) {
    *kind = ScanKind::kSequential;
    return kOk;
  }
  if (s.se > 63 || s.ss > s.se || s.al > 13 || (s.ah != 0 && s.ah != s.al + 1)) return kErrBadHeader;
  if (s.ss == 0) {
    if (s.se != 0) return kErrBadHeader;
    *kind = s.ah == 0 ? ScanKind::kDcFirst : ScanKind::kDcRefine;
  } else {
    if (s.count != 1) return kErrBadHeader;
    *kind = s.ah == 0 ? ScanKind::kAcFirst : ScanKind::kAcRefine;
  }
  return kOk;
}

struct ScanJob {
  ScanKind kind = ScanKind::kSequential;
  JpegScanHeader header;
  JpegBlockCoder coder[4];
  JpegProgressiveBand band;
};

int decode_one_block(JpegBitWindow& in, ScanJob& job, int k, int16_t* coef, uint64_t* nonzero) {
  switch (job.kind) {
    case ScanKind::kSequential: {
      int r = jpeg_decode_block(in, job.coder[k], coef);
      return r < 0 ? r : kOk;
    }
    case ScanKind::kDcFirst: return jpeg_dc_first(in, job.coder[k], job.band.al, coef);
    case ScanKind::kDcRefine: jpeg_dc_refine(in, job.band.al, coef); return kOk;
    case ScanKind::kAcFirst: return jpeg_ac_first(in, *job.coder[k].ac, job.band, coef, nonzero);
    case ScanKind::kAcRefine: return jpeg_ac_refine(in, *job.coder[k].ac, job.band, coef, nonzero);
  }
  return kOk;
}

// One scan into the store. In a sequential scan the blocks are taken with unit quantisation
// (the store is dequantised when the picture is made).
int decode_scan(JpegBitWindow& in, ScanJob& job, int restart_interval, const JpegImageLayout& layout,
                const JpegMcuRows& rows, CoefficientStore& store) {
  const JpegScanHeader& h = job.header;
  JpegRestartState restart;
  restart.interval = restart_interval;
  bool empty = false;
  // A scan of one component is not interleaved: its MCU is one block, and it covers only the
  // blocks that hold the component's samples (T.81 A.2.2).
  const bool single = h.count == 1;
  int mcus_across = rows.mcus_across(), mcus_down = rows.mcu_rows();
  if (single) {
    const int c = h.component[0];
    const int samples_across = (layout.width * layout.h[c] + rows.hmax() - 1) / rows.hmax();
    const int samples_down = (layout.height * layout.v[c] + rows.vmax() - 1) / rows.vmax();
    mcus_across = (samples_across + 7) / 8;
    mcus_down = (samples_down + 7) / 8;
  }
  const int64_t mcus = int64_t{mcus_across} * mcus_down;
  // The image row an MCU row starts at, for the note of what the data did not reach.
  const int rows_per_mcu = single ? 8 * rows.vmax() / layout.v[h.component[0]] : 8 * rows.vmax();
  int empty_from = -1;
  auto note_empty = [&](int to_mcu_row) {
    const int last = std::min(to_mcu_row * rows_per_mcu, layout.height) - 1;
    if (empty_from >= 0 && last >= empty_from) damage_note("the JPEG data end early", empty_from, last);
    empty_from = -1;
  };
  const bool dc_scan = job.kind == ScanKind::kDcFirst || job.kind == ScanKind::kDcRefine;
  int my = 0, mx = -1;  // the MCU's row and column, counted along rather than divided out
  for (int64_t m = 0; m < mcus; ++m) {
    if (++mx == mcus_across) mx = 0, ++my;
    if (restart.interval != 0) {
      if (restart.since == restart.interval) {
        if (jpeg_restart(in, restart) && empty) {
          empty = false;
          note_empty(my);
        }
        for (JpegBlockCoder& c : job.coder) c.predictor = 0;
        job.band.eobrun = 0;
      }
      ++restart.since;
    }
    if (!empty && in.exhausted()) empty = true;
    if (empty && empty_from < 0) empty_from = std::min(my * rows_per_mcu, layout.height - 1);
    if (empty) {
      // The blocks keep what they hold; only a restart marker can bring data back.
      if (restart.interval == 0) break;
      m += restart.interval - restart.since;
      restart.since = restart.interval;
      my = static_cast<int>((m + 1) / mcus_across);
      mx = static_cast<int>((m + 1) % mcus_across) - 1;
      continue;
    }
    for (int k = 0; k < h.count; ++k) {
      const int c = h.component[k];
      const int bh = single ? 1 : layout.h[c], bv = single ? 1 : layout.v[c];
      for (int y = 0; y < bv; ++y) {
        for (int x = 0; x < bh; ++x) {
          const int by = my * bv + y, bx = mx * bh + x;
          int16_t* coef = dc_scan ? store.dc(c, by, bx) : store.block(c, by, bx);
          if (!dc_scan) prefetch_block_ahead(coef);
          int r = decode_one_block(in, job, k, coef, store.mask(c, by, bx));
          if (r < 0) {
            if (!in.exhausted()) return r;
            empty = true;
            if (empty_from < 0) empty_from = std::min(my * rows_per_mcu, layout.height - 1);
          }
          in.top_up();
        }
      }
    }
  }
  note_empty(mcus_down);
  return kOk;
}

// Makes the picture from the store: dequantised, transformed, converted.
int deliver_store(const JpegDecoder& d, CoefficientStore& store, JpegMcuRows& rows, const JpegImageLayout& layout,
                  IMG_LINE_CALLBACK line, void* user) {
  uint16_t quant[4][64];  // transposed order
  for (int c = 0; c < layout.components; ++c) {
    const uint16_t* q = d.quant[d.frame.comp[c].quant_selector & 3];
    for (int k = 0; k < 64; ++k) quant[c][kJpegZigzagTransposed.v[k]] = q[k];
  }
  const bool dc_apart = d.frame.marker == kJpegSof2;
  alignas(16) int16_t coef[64];
  for (int my = 0; rows.delivered() < layout.height; ++my) {
    for (int c = 0; c < layout.components; ++c) {
      for (int by = 0; by < layout.v[c]; ++by) {
        for (int bx = 0; bx < store.blocks_across[c]; ++bx) {
          const int16_t* s = store.block(c, my * layout.v[c] + by, bx);
          const uint16_t* q = quant[c];
          for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(s[i] * q[i]);
          if (dc_apart) coef[0] = static_cast<int16_t>(*store.dc(c, my * layout.v[c] + by, bx) * q[0]);
          // Transposed, coefficient i is in natural row i & 7: OR the eight columns together
          // (DC apart) to see which rows hold anything.
          int16_t any[8];
          for (int r = 0; r < 8; ++r) any[r] = static_cast<int16_t>(r == 0 ? 0 : coef[r]);
          for (int g = 1; g < 8; ++g)
            for (int r = 0; r < 8; ++r) any[r] = static_cast<int16_t>(any[r] | coef[8 * g + r]);
          int mask = 0;
          for (int r = 0; r < 8; ++r) mask |= (any[r] != 0) << r;
          mask = mask == 0 ? kJpegDcOnly | (coef[0] != 0) : mask | (coef[0] != 0);
          jpeg_idct_rows(coef, mask, rows.block(c, by, bx), rows.stride(c), rows.bias());
        }
      }
    }
    int rc = rows.deliver(line, user, 0, layout.height);
    if (rc < 0) return rc;
  }
  return kOk;
}

int prepare_scan(const JpegDecoder& d, const JpegScanHeader& header, ScanJob* job) {
  job->header = header;
  int rc = scan_kind(d, header, &job->kind);
  if (rc < 0) return rc;
  rc = jpeg_scan_coders(d, header, job->coder);
  if (rc < 0) return rc;
  static const uint16_t kUnit[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const bool dc = job->kind == ScanKind::kSequential || job->kind == ScanKind::kDcFirst;
  const bool ac = job->kind == ScanKind::kSequential || job->kind == ScanKind::kAcFirst ||
                  job->kind == ScanKind::kAcRefine;
  for (int k = 0; k < header.count; ++k) {
    job->coder[k].quant = kUnit;
    if ((dc && !job->coder[k].dc->defined) || (ac && !job->coder[k].ac->defined)) return kErrBadHeader;
  }
  job->band = JpegProgressiveBand{header.ss, header.se, header.al, 0};
  return kOk;
}

}  // namespace

int jpeg_decode_coefficients(JpegDecoder& d, StreamReader& in, uint8_t* block, const JpegScanHeader& first,
                             JpegMcuRows& rows, const JpegImageLayout& layout, IMG_LINE_CALLBACK line, void* user) {
  CoefficientStore store;
  int rc = make_store(layout, rows, &store);
  if (rc < 0) return rc;
  JpegScanHeader header = first;
  for (int scans = 1;; ++scans) {
    // Progressive files have about ten scans; each scan is a pass over the whole picture, so a
    // stream of thousands of tiny scans would take hours to make nothing of.
    if (scans > kMaxScans) return kErrBadHeader;
    ScanJob job;
    rc = prepare_scan(d, header, &job);
    if (rc < 0) return rc;
    int64_t next;
    {
      JpegBitWindow window(in, block);
      if (!window.start()) {  // the stream ends at the scan header
        damage_note("the JPEG data end early", -1, -1);
        break;
      }
      rc = decode_scan(window, job, d.restart_interval, layout, rows, store);
      if (rc < 0) return rc;
      window.drop_bits();
      if (window.find_marker() == 0) break;
      next = window.marker_position();
    }
    if (!in.seek(next)) {
      damage_note("the JPEG data end early", -1, -1);
      break;
    }
    JpegSegmentReader segments(in);
    int sos_length = 0;
    int w = jpeg_walk_markers(d, segments, next, true, &sos_length);
    if (w < 0) return w;
    if (w != kJpegWalkScan || !segments.hand_back()) break;
    rc = jpeg_read_scan_header(d, in, sos_length, &header);
    if (rc == kErrRead) {  // cut inside the scan header
      damage_note("the JPEG data end early", -1, -1);
      break;
    }
    if (rc < 0) return rc;
  }
  return deliver_store(d, store, rows, layout, line, user);
}

}  // namespace imgkit
