// The negative: every byte of every row complemented, fill bytes included. The colour table
// stays, so palette images get their indexes complemented (i becomes 2^bits - 1 - i).
#include "core/c_api.h"
#include "core/errors.h"
#include "core/dib_edit.h"

using namespace imgkit;

extern "C" {

IMG_API int IMG_invert_bitmap(int handle) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  const DibRows& dib = locked.dib();
  RowProgress progress(true, dib.height);
  for (int32_t i = 0; i < dib.height; ++i) {
    // Rows already inverted stay so when the callback stops the work.
    if (int r = progress.step()) return r;
    uint8_t* row = dib.row(i);
    for (uint32_t k = 0; k < dib.row_size; ++k) row[k] = static_cast<uint8_t>(~row[k]);
  }
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
