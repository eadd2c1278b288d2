// Raw fax streams: the coded page and nothing else, as fax modems and fax software exchange
// them. The bytes are stored least significant bit first, the order of the fax line.
#include "coding/ccitt_encode.h"
#include "core/errors.h"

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

}  // namespace imgkit
