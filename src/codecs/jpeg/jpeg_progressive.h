// Progressive files (SOF2) and files whose components come in several sequential scans: every
// scan is decoded into a store of the whole image's coefficients, then the picture is made from
// it MCU row by MCU row through the same dequantisation, transform, upsampling and colour
// conversion as a single sequential scan.
#pragma once

#include <cstdint>

#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_output.h"

namespace imgkit {

// Decodes `first` (whose header was just read from `in`) and the scans after it, then delivers
// the rows. `block` is a bit window block. Returns 0 or a negative code (kErrMemory when the
// store cannot be had).
int jpeg_decode_coefficients(JpegDecoder& d, StreamReader& in, uint8_t* block, const JpegScanHeader& first,
                             JpegMcuRows& rows, const JpegImageLayout& layout, IMG_LINE_CALLBACK line, void* user);

}  // namespace imgkit
