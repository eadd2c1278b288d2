// Rows of the formats whose readers and writers are not built yet: detection names them and
// the type queries report them, but decoding gives -7 and so does saving. When a format's code
// arrives, its row moves into the format's own file, content test included.
#include "core/format_rows.h"

namespace imgkit {


// ---- WordPerfect graphics
namespace {
bool is_wpg(const Probe& p) { return p.is(1, "WPC", 3); }  // byte 0 varies between versions
constexpr TypeVariant kWpgVariants[] = {{5, "WordPerfect graphics", true}};
}  // namespace
const FormatRow kWpgFormat{.code = 5, .ext = "wpg", .probe = is_wpg, .variants = kWpgVariants};


// ---- Windows metafile
namespace {
bool is_wmf(const Probe& p) { return p.is(0, "\xD7\xCD\xC6\x9A", 4) || p.at(0) == 1 || p.at(1) == 2; }
constexpr TypeVariant kWmfVariants[] = {{6, "Windows metafile", true}};
}  // namespace
const FormatRow kWmfFormat{.code = 6, .ext = "wmf", .probe = is_wmf, .variants = kWmfVariants};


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


// ---- CALS raster
namespace {
bool is_cals(const Probe& p) { return p.is(0, "src", 3); }
constexpr TypeVariant kCalsVariants[] = {{18, "CALS raster", true}};
}  // namespace
const FormatRow kCalsFormat{.code = 18, .ext = "cal", .probe = is_cals, .variants = kCalsVariants};


// ---- LSD
namespace {
bool is_lsd(const Probe& p) { return p.is(0, "\xDC\xDC", 2); }
constexpr TypeVariant kLsdVariants[] = {{19, "LSD"}};
}  // namespace
const FormatRow kLsdFormat{.code = 19, .ext = "lsd", .probe = is_lsd, .variants = kLsdVariants};


// ---- X bitmap
namespace {
bool is_xbm(const Probe& p) { return p.is(0, "#define", 7); }
constexpr TypeVariant kXbmVariants[] = {{20, "X bitmap", true}};
}  // namespace
const FormatRow kXbmFormat{.code = 20, .ext = "xbm", .probe = is_xbm, .variants = kXbmVariants};


// ---- GX2
namespace {
bool is_gx2(const Probe& p) { return p.is(0, "GX2", 3); }
constexpr TypeVariant kGx2Variants[] = {{22, "GX2"}};
}  // namespace
const FormatRow kGx2Format{.code = 22, .ext = "gx2", .probe = is_gx2, .variants = kGx2Variants};


// ---- KFX
namespace {
bool is_kfx(const Probe& p) { return p.is(0, ".KF", 3); }
constexpr TypeVariant kKfxVariants[] = {{23, "KFX"}};
}  // namespace
const FormatRow kKfxFormat{.code = 23, .ext = "kfx", .probe = is_kfx, .variants = kKfxVariants};


// ---- IOCA
namespace {
bool is_ioca(const Probe& p) {
  return (p.at(2) == 0xD3 && (p.is(3, "\xA6\xFB", 2) || p.is(3, "\xA8\xA8", 2))) || p.at(0) == 0x70;
}
constexpr TypeVariant kIocaVariants[] = {{24, "IOCA"}};
}  // namespace
const FormatRow kIocaFormat{.code = 24, .ext = "ica", .probe = is_ioca, .variants = kIocaVariants};


// ---- IFF/ILBM
namespace {
bool is_iff(const Probe& p) { return p.is(0, "FORM", 4); }
constexpr TypeVariant kIffVariants[] = {{26, "IFF/ILBM", true}};
}  // namespace
const FormatRow kIffFormat{.code = 26, .ext = "iff", .probe = is_iff, .variants = kIffVariants};


// ---- BTR
namespace {
bool is_btr(const Probe& p) { return p.at(0) == 0xBB && p.at(3) == 1; }
constexpr TypeVariant kBtrVariants[] = {{29, "BTR", true}};
}  // namespace
const FormatRow kBtrFormat{.code = 29, .ext = "btr", .probe = is_btr, .variants = kBtrVariants};


// ---- X pixmap
namespace {
bool is_xpm(const Probe& p) { return p.is(0, "/* XPM */", 9); }
constexpr TypeVariant kXpmVariants[] = {{35, "X pixmap", true}};
}  // namespace
const FormatRow kXpmFormat{.code = 35, .ext = "xpm", .probe = is_xpm, .variants = kXpmVariants};


// ---- X window dump
namespace {
bool is_xwd(const Probe& p) { return p.is(4, "\0\0\0\7", 4); }
constexpr TypeVariant kXwdVariants[] = {{36, "X window dump", true}};
}  // namespace
const FormatRow kXwdFormat{.code = 36, .ext = "xwd", .probe = is_xwd, .variants = kXwdVariants};


// ---- Sun raster
namespace {
bool is_sun(const Probe& p) { return p.is(0, "\x59\xA6\x6A\x95", 4); }
constexpr TypeVariant kSunVariants[] = {{37, "Sun raster", true}};
}  // namespace
const FormatRow kSunFormat{.code = 37, .ext = "ras", .probe = is_sun, .variants = kSunVariants};


// ---- Text: ten bytes without a zero (off until asked for: see the settings)
namespace {
bool is_text(const Probe& p) {
  if (p.length < kProbeSize) return false;
  for (int i = 0; i < kProbeSize; ++i) {
    if (p.at(i) == 0) return false;
  }
  return true;
}
constexpr TypeVariant kTextVariants[] = {{38, "Text"}};
}  // namespace
const FormatRow kTextFormat{.code = 38, .ext = "txt", .probe = is_text, .variants = kTextVariants};


// ---- Photo CD
namespace {
bool is_pcd(const Probe& p) { return p.is(0, "\xFF\xFF\xFF\xFF", 4); }
int photo_cd_pages(int) { return 4; }  // an image pack holds four resolutions
constexpr TypeVariant kPhotoCdVariants[] = {{39, "Photo CD"}};
}  // namespace
const FormatRow kPhotoCdFormat{.code = 39, .ext = "pcd", .probe = is_pcd, .count_pages = photo_cd_pages,
                               .variants = kPhotoCdVariants};


// ---- Photoshop
namespace {
bool is_psd(const Probe& p) { return p.is(0, "8BPS", 4); }
constexpr TypeVariant kPsdVariants[] = {{41, "Photoshop", true}};
}  // namespace
const FormatRow kPsdFormat{.code = 41, .ext = "psd", .probe = is_psd, .variants = kPsdVariants};


// ---- IMT: readable, but the type queries never report it
namespace {
bool is_imt(const Probe& p) { return p.is(0, "'C1\0", 4); }
constexpr TypeVariant kImtVariants[] = {{42, "IMT", true}};
}  // namespace
const FormatRow kImtFormat{.code = 42, .ext = "imt", .probe = is_imt, .reported = false,
                           .variants = kImtVariants};


}  // namespace imgkit
