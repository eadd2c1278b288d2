// The PICT format row: detected by the version opcode after the 512-byte preamble and the
// picture's size and frame.
#include "codecs/pict/pict.h"
#include "core/format_rows.h"

namespace imgkit {

namespace {

bool is_pict(const StreamProbe& s) {
  uint8_t b[kProbeSize];
  int got = probe_stream_at(s, 522, b);  // 512-byte preamble + 10-byte picture header
  if (got <= 0) return false;
  Probe p{b, got};
  return p.at(0) == 0x11 || p.at(1) == 0x11;
}

constexpr TypeVariant kPictVariants[] = {{15, "PICT", true, pict_write, kDepth1 | kDepth4 | kDepth8 | kDepth24}};

}  // namespace

const FormatRow kPictFormat{
    .code = 15,
    .ext = "pct",
    .stream_probe = is_pict,
    .read = pict_read,
    .variants = kPictVariants,
};

}  // namespace imgkit
