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

}  // namespace imgkit
