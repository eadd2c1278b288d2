// Leniency: where the data end (a cut file, or a marker in the middle of a scan) the MCU being
// decoded is finished with zero bits and the blocks after it are empty (all coefficients zero,
// mid-grey), as libjpeg gives; a code that fails to decode there is the end of the data, not
// corruption. Restart markers are found as jpeg_restart describes.
#include "codecs/jpeg/jpeg_sequential.h"

#include "coding/jpeg_idct.h"
#include "core/damage.h"
#include "core/errors.h"

namespace imgkit {

namespace {

int decode_rows(JpegBitWindow& window, JpegSequentialScan& scan, JpegMcuRows& rows, const JpegImageLayout& layout,
                IMG_LINE_CALLBACK line, void* user, int first_index, int limit) {
  JpegBitWindow in = window;  // in registers for the loop; written back wherever it leaves
  auto leave = [&](int rc) {
    window = in;
    return rc;
  };
  const int mcus = rows.mcus_across();
  bool empty = false;  // the data have run out: blocks are zero until the next restart
  alignas(16) int16_t coef[64];
  while (rows.delivered() < limit) {
    bool filled = false;  // some block of this MCU row is past the data
    for (int mx = 0; mx < mcus; ++mx) {
      JpegRestartState& restart = scan.restart;
      if (restart.interval != 0) {
        if (restart.since == restart.interval) {
          window = in;
          if (jpeg_restart(window, restart)) empty = false;
          in = window;
          for (int k = 0; k < scan.count; ++k) scan.coder[k].predictor = 0;
        }
        ++restart.since;
      }
      if (!empty && scan.fail_past_end < 0 && in.exhausted()) empty = true;
      for (int k = 0; k < scan.count; ++k) {
        const int c = scan.component[k];
        const int h = layout.h[c], v = layout.v[c];
        JpegBlockCoder& coder = scan.coder[k];
        for (int bv = 0; bv < v; ++bv) {
          for (int bh = 0; bh < h; ++bh) {
            const int bx = mx * h + bh;
            if (empty) {
              rows.clear_block(c, bv, bx);
              continue;
            }
            int mask = jpeg_decode_block(in, coder, coef);
            if (mask < 0) {
              if (scan.fail_past_end >= 0 || !in.exhausted()) return leave(mask);
              empty = true;
              rows.clear_block(c, bv, bx);
              continue;
            }
            if (scan.fail_past_end >= 0 && in.bytes_past_end() > scan.fail_past_end) return leave(kErrRead);
            jpeg_idct_rows(coef, mask, rows.block(c, bv, bx), rows.stride(c), rows.bias());
            in.top_up();
          }
        }
      }
      filled |= empty;
    }
    const int first_row = first_index + rows.delivered();
    int rc = rows.deliver(line, user, first_index, limit);
    if (rc < 0) return leave(rc);
    if (filled) damage_note("the JPEG data end early", first_row, first_index + rows.delivered() - 1);
  }
  return leave(kOk);
}

}  // namespace

int jpeg_decode_sequential(JpegBitWindow& in, JpegSequentialScan& scan, JpegMcuRows& rows,
                           const JpegImageLayout& layout, IMG_LINE_CALLBACK line, void* user,
                           int first_index, int limit) {
  return decode_rows(in, scan, rows, layout, line, user, first_index, limit);
}

}  // namespace imgkit
