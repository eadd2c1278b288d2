// A sequential scan that codes every component of the frame, decoded as it is read: one MCU row
// of blocks is transformed into the planes and its rows are delivered before the next is read.
#pragma once

#include <cstdint>

#include "coding/jpeg_entropy.h"
#include "coding/jpeg_restart.h"
#include "codecs/jpeg/jpeg_output.h"
#include "core/bit_window_jpeg.h"

namespace imgkit {

struct JpegSequentialScan {
  int count = 0;
  int component[4] = {};  // frame component of each scan component
  JpegBlockCoder coder[4];
  JpegRestartState restart;
  // -1: data that run out read as empty blocks (libjpeg's rest of mid-grey). Otherwise the
  // decode fails with kErrRead once this many zero bytes past the data were read.
  int64_t fail_past_end = -1;
};

// Decodes MCU rows until `limit` rows were delivered (row indexes from first_index). Returns 0,
// a negative code for corrupt data, or the line callback's negative answer.
int jpeg_decode_sequential(JpegBitWindow& in, JpegSequentialScan& scan, JpegMcuRows& rows,
                           const JpegImageLayout& layout, IMG_LINE_CALLBACK line, void* user,
                           int first_index, int limit);

}  // namespace imgkit
