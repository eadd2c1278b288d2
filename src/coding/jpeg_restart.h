// Restart markers inside a scan, resynchronised as libjpeg does: at the end of each restart
// interval the bits left are padding; the data go on after the expected RSTn. When another
// marker stands there, the next two restart numbers (or any other marker: the scan's end, a
// cut file) leave the marker in place, so the interval reads as zero bits and its blocks come
// out empty; the two numbers before are passed over; any other number is taken as the one
// expected.
#pragma once

#include "core/bit_window_jpeg.h"

namespace imgkit {

struct JpegRestartState {
  int interval = 0;  // MCUs per interval, 0 for none
  int since = 0;     // MCUs since the last restart
  int next = 0;      // number of the next RSTn expected
};

// Processes the restart boundary before an MCU. Returns true when the data go on after the
// marker (the interval decodes afresh), false when a marker was left in place or the stream
// ended (the interval reads as zero bits; a decoder that had run out of data stays so).
inline bool jpeg_restart(JpegBitWindow& in, JpegRestartState& r) {
  r.since = 0;
  const int expected = r.next;
  r.next = (r.next + 1) & 7;
  in.drop_bits();
  for (;;) {
    int m = in.find_marker();
    if (m == 0) return false;
    if (m == 0xD0 + expected) {
      in.take_marker();
      return true;
    }
    if (m < 0xC0) {  // no marker at all: look further
      in.take_marker();
      continue;
    }
    if (m < 0xD0 || m > 0xD7) return false;  // left in place
    int n = m - 0xD0;
    if (n == ((expected + 1) & 7) || n == ((expected + 2) & 7)) return false;
    in.take_marker();
    if (n == ((expected - 1) & 7) || n == ((expected - 2) & 7)) continue;
    return true;
  }
}

}  // namespace imgkit
