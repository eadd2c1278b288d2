// The JPEG/JFIF row.
#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_encode.h"
#include "core/format_rows.h"

namespace imgkit {

namespace {

// The two start-of-image bytes are enough; a JFIF segment is not asked for, as the marker walk
// accepts streams with or without one.
bool is_jpeg(const Probe& p) { return p.is(0, "\xFF\xD8", 2); }

constexpr TypeVariant kJpegVariants[] = {
    {13, "JPEG", true, jpeg_write, kDepth8 | kDepth24, false, jpeg_encode_limits, true}};
constexpr const char* kJpegEndings[] = {"jpeg", "jpe", "jfif"};

}  // namespace

const FormatRow kJpegFormat{
    .code = 13,
    .ext = "jpg",
    .probe = is_jpeg,
    .read = jpeg_read,
    .variants = kJpegVariants,
    .endings = kJpegEndings,
};

}  // namespace imgkit
