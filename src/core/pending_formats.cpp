// Rows of the formats whose readers and writers are not built yet: detection names them and
// the type queries report them, but decoding gives -7 and so does saving. When a format's code
// arrives, its row moves into the format's own file, content test included.
#include "core/format_rows.h"

namespace imgkit {


// ---- PICT
namespace {
bool is_pict(const StreamProbe& s) {
  uint8_t b[kProbeSize];
  int got = probe_stream_at(s, 522, b);  // 512-byte preamble + 10-byte picture header
  if (got <= 0) return false;
  Probe p{b, got};
  return p.at(0) == 0x11 || p.at(1) == 0x11;
}
constexpr TypeVariant kPictVariants[] = {{15, "PICT", true}};
}  // namespace
const FormatRow kPictFormat{.code = 15, .ext = "pct", .stream_probe = is_pict, .variants = kPictVariants};


}  // namespace imgkit
