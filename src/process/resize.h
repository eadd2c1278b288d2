// What the two resizes share.
#pragma once

#include <cstdint>

#include "core/dib_edit.h"

namespace imgkit {

// (from << 16) / to, in 64 bits.
uint64_t resize_step(int32_t from, int32_t to);

// Installs the resized DIB; the destination rectangle takes the new size and the crop
// rectangle becomes the whole new image.
void resize_finish(SlotDib& locked, NewDib& resized);

}  // namespace imgkit
