// What every source of ours shares: its states, the notification it posts to the
// application's queue and the event triplet that turns it into an answer, reading one-value
// capabilities, and a packed DIB in a global memory block.
#pragma once

#include <cstdint>
#include <cstring>

#include "imgkit_platform.h"
#include "scan/twain.h"

namespace source_core {

using namespace twain;

// States of a source, as the protocol numbers them.
enum State { kClosed = 3, kOpen = 4, kEnabled = 5, kReady = 6, kTransferring = 7 };

struct Core {
  State state = kClosed;
  TW_UINT32 id = 0;
  TW_HANDLE parent = 0;
  TW_UINT16 condition = TWCC_SUCCESS;
  TW_UINT16 to_tell = MSG_NULL;  // what the next notification stands for

  TW_UINT16 fail(TW_UINT16 cc) {
    condition = cc;
    return TWRC_FAILURE;
  }

  // Posts the source's notification; the application's loop hands it back through the event
  // triplet, whose answer then carries `what`.
  void notify(TW_UINT16 what) {
    to_tell = what;
    plat_post_message(static_cast<PLAT_HWND>(parent), kSourceNotifyMessage, id, 0);
  }

  TW_UINT16 process_event(TW_EVENT* event) {
    if (!event) return fail(TWCC_BADVALUE);
    const auto* msg = static_cast<const PLAT_MSG*>(event->pEvent);
    if (state >= kEnabled && msg && msg->message == kSourceNotifyMessage && msg->wparam == id &&
        to_tell != MSG_NULL) {
      event->TWMessage = to_tell;
      if (to_tell == MSG_XFERREADY) state = kReady;
      to_tell = MSG_NULL;
      return TWRC_DSEVENT;
    }
    event->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
};

// The value of a one-value capability; false when the container is not one.
inline bool one_value(const TW_CAPABILITY* cap, TW_UINT16* item_type, TW_UINT32* value) {
  if (!cap || cap->ConType != TWON_ONEVALUE) return false;
  auto handle = static_cast<PLAT_HGLOBAL>(cap->hContainer);
  if (plat_global_size(handle) < sizeof(TW_ONEVALUE)) return false;
  const void* p = plat_global_lock(handle);
  if (!p) return false;
  TW_ONEVALUE one;
  std::memcpy(&one, p, sizeof one);
  plat_global_unlock(handle);
  *item_type = one.ItemType;
  *value = one.Item;
  return true;
}

// A zero-filled packed DIB (bottom-up) with a grey or black-and-white palette for 1 and 8
// bits; its rows are reached through row(). 0 when it cannot be made.
struct Dib {
  PLAT_HGLOBAL handle = 0;
  uint8_t* bits = nullptr;
  int32_t width = 0, height = 0, depth = 0;
  size_t stride = 0;

  bool make(int32_t w, int32_t h, int32_t d, int32_t dpi_x, int32_t dpi_y) {
    if (w <= 0 || h <= 0 || (d != 1 && d != 8 && d != 24)) return false;
    stride = ((static_cast<uint64_t>(w) * d + 31) / 32) * 4;
    uint64_t colours = d == 24 ? 0 : (1u << d);
    uint64_t size = 40 + colours * 4 + stride * static_cast<uint64_t>(h);
    if (size > PLAT_MAX_BLOCK_SIZE) return false;
    handle = plat_global_alloc(static_cast<size_t>(size));
    if (!handle) return false;
    auto* p = static_cast<uint8_t*>(plat_global_lock(handle));
    if (!p) {
      plat_global_free(handle);
      handle = 0;
      return false;
    }
    PLAT_BITMAPINFOHEADER header{};
    header.size = 40;
    header.width = w;
    header.height = h;
    header.planes = 1;
    header.bit_count = static_cast<uint16_t>(d);
    header.size_image = static_cast<uint32_t>(stride * static_cast<uint64_t>(h));
    // Resolution travels in dots per inch through the image header's metre fields.
    header.x_pels_per_meter = dpi_x;
    header.y_pels_per_meter = dpi_y;
    header.clr_used = static_cast<uint32_t>(colours);
    std::memcpy(p, &header, sizeof header);
    for (uint64_t i = 0; i < colours; ++i) {
      auto level = static_cast<uint8_t>(colours == 2 ? i * 255 : i);
      uint8_t quad[4] = {level, level, level, 0};
      std::memcpy(p + 40 + i * 4, quad, 4);
    }
    bits = p + 40 + colours * 4;
    width = w;
    height = h;
    depth = d;
    return true;
  }
  // Row y counted from the top.
  uint8_t* row(int32_t y) const { return bits + stride * static_cast<size_t>(height - 1 - y); }
  // Hands the block over: unlocked, ready for the application.
  PLAT_HGLOBAL release() {
    plat_global_unlock(handle);
    PLAT_HGLOBAL h = handle;
    handle = 0;
    bits = nullptr;
    return h;
  }
  ~Dib() {
    if (handle) {
      plat_global_unlock(handle);
      plat_global_free(handle);
    }
  }
};

}  // namespace source_core
