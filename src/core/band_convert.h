// Conversion through a band of rows: a reader decodes on a thread of its own into a small ring
// of rows while a writer, on the calling thread, pulls them out through its fetch callback. No
// whole image is ever held, so a picture converts in the memory of a few hundred rows whatever
// its height, and one whose packed bitmap would be too large for a handle converts at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/damage.h"
#include "imgkit.h"

namespace imgkit {

// The ring's size: rows of this many bytes in all (at least two rows).
constexpr size_t kBandBytes = size_t{2} << 20;

// Returned when the reader delivers, or the writer asks for, rows in another order than top to
// bottom once each: the job needs the whole image (and whatever the writer wrote is to be
// discarded). Never passed out through the C API.
constexpr int kErrBandOrder = -1000;

// Whether the writer of this save code fetches every row once, top to bottom, as a band
// gives them (others would stop a band conversion with kErrBandOrder).
bool save_code_streams(int code);

struct BandOutcome {
  int decode = 0;  // the reader's own failure (0: none, or it was stopped by the writer's)
  int save = 0;    // the writer's own failure (0: none, or it was stopped by the reader's)
  bool header_seen = false;
  IMG_IMAGEHEADER header{};  // the image's header and palette, once the reader gave them
  DecodeDamage damage;       // what the decode passed over
};

// Decodes page `page` of the stream in_fd (from its start) and writes it to out_fd with the
// writer of save code `code`. Returns 0, or the first failure: the reader's when the reader
// failed, else the writer's, or kErrBandOrder. The decode size and depth reduction settings
// apply to the whole-image path only: while either is set this returns kErrBandOrder at once.
int band_convert(int in_fd, int32_t page, int out_fd, int32_t code, BandOutcome* outcome,
                 size_t ring_bytes = kBandBytes);

}  // namespace imgkit
