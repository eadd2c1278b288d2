// Raw fax streams: the coded page and nothing else, as fax modems and fax software exchange
// them. The bytes are stored least significant bit first, the order of the fax line. A raw
// stream has no signature, so these formats are written only.
#include "coding/ccitt_encode.h"
#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

// Save code 33: Group 3 one-dimensional with EOLs.
int fax_raw_write_g3(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                     void* context) {
  if (header->biBitCount != 1) return kErrDepth;
  return ccitt_encode_runlength(fd, header, fetch, context, FaxBitOrder::kLsbFirst, 3);
}

// Save code 34: Group 4.
int fax_raw_write_g4(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                     void* context) {
  if (header->biBitCount != 1) return kErrDepth;
  return ccitt_encode_g4(fd, header, fetch, context, FaxBitOrder::kLsbFirst);
}

namespace {
constexpr TypeVariant kRawG3Variants[] = {{33, "raw CCITT group 3", true, fax_raw_write_g3, kDepth1, false, ccitt_encode_limits}};
constexpr TypeVariant kRawG4Variants[] = {{34, "raw CCITT group 4", true, fax_raw_write_g4, kDepth1, false, ccitt_encode_limits}};
}  // namespace

const FormatRow kRawG3Format{.code = 33, .ext = nullptr, .variants = kRawG3Variants};
const FormatRow kRawG4Format{.code = 34, .ext = nullptr, .variants = kRawG4Variants};

}  // namespace imgkit
