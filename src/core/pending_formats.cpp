// Rows of the formats whose readers and writers are not built yet: detection names them and
// the type queries report them, but decoding gives -7 and so does saving. When a format's code
// arrives, its row moves into the format's own file, content test included.
#include "core/format_rows.h"

namespace imgkit {


// ---- Encapsulated PostScript
namespace {
bool is_eps(const Probe& p) { return p.is(0, "\xC5\xD0\xD3\xC6", 4); }
constexpr TypeVariant kEpsVariants[] = {{14, "Encapsulated PostScript", true}};
}  // namespace
const FormatRow kEpsFormat{.code = 14, .ext = "eps", .probe = is_eps, .variants = kEpsVariants};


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


// ---- X bitmap
namespace {
bool is_xbm(const Probe& p) { return p.is(0, "#define", 7); }
constexpr TypeVariant kXbmVariants[] = {{20, "X bitmap", true}};
}  // namespace
const FormatRow kXbmFormat{.code = 20, .ext = "xbm", .probe = is_xbm, .variants = kXbmVariants};


// ---- IFF/ILBM
namespace {
bool is_iff(const Probe& p) { return p.is(0, "FORM", 4); }
constexpr TypeVariant kIffVariants[] = {{26, "IFF/ILBM", true}};
}  // namespace
const FormatRow kIffFormat{.code = 26, .ext = "iff", .probe = is_iff, .variants = kIffVariants};


// ---- X pixmap
namespace {
bool is_xpm(const Probe& p) { return p.is(0, "/* XPM */", 9); }
constexpr TypeVariant kXpmVariants[] = {{35, "X pixmap", true}};
}  // namespace
const FormatRow kXpmFormat{.code = 35, .ext = "xpm", .probe = is_xpm, .variants = kXpmVariants};


// ---- Photoshop
namespace {
bool is_psd(const Probe& p) { return p.is(0, "8BPS", 4); }
constexpr TypeVariant kPsdVariants[] = {{41, "Photoshop", true}};
}  // namespace
const FormatRow kPsdFormat{.code = 41, .ext = "psd", .probe = is_psd, .variants = kPsdVariants};


}  // namespace imgkit
