// The scripted source: a source that delivers made-up pages and misbehaves on request, and
// records every request it is sent with its data, for the tests of the acquisition.
//
// A test loads the source's file itself (the manager then finds the same loaded object) and
// reaches these functions with dlsym.
#pragma once

#include <cstdint>

extern "C" {

struct ScriptedScript {
  int32_t pages = 1;               // images in the feeder
  int32_t bits = 8;                // 1, 8 or 24
  int32_t width = 24, height = 16;
  int32_t pattern = 0;             // varies the pixels
  int32_t cancel_at = -1;          // page whose transfer the user cancels
  int32_t fail_at = -1;            // page whose transfer fails
  int32_t close_request = 0;       // asks to be closed instead of announcing a transfer
  int32_t refuse_open = 0;
  int32_t refuse_enable = 0;
  int32_t refuse_image_info = 0;
  int32_t bad_handle = 0;          // 1: a handle below 32; 2: a handle that names no block;
                                   // 3: a block that holds no image
  int32_t endless_pending = 0;     // never fewer than 1 pending; transfers past the pages fail
  int32_t post_quit = 0;           // posts a quit message when enabled, nothing else
  int32_t silent = 0;              // posts nothing when enabled
};

// One request as the source received it.
struct ScriptedCall {
  uint32_t group;
  uint16_t dat, msg;
  uint16_t rc;                 // the source's answer
  uint16_t state_before;
  uint32_t size;               // bytes of data copied (the record's size), 0 for none
  uint8_t data[160];           // the data as given, before the source wrote its answer
  uint16_t item_type;          // capabilities: the one-value container's contents
  uint32_t item_value;
  uint32_t window_message;     // events: the message handed over
};

typedef void (*ScriptedSetFn)(const ScriptedScript*);
typedef int (*ScriptedCountFn)(void);
typedef int (*ScriptedCallFn)(int index, ScriptedCall* out);
typedef int (*ScriptedStateFn)(void);

// scripted_set: the script for what follows (and clears the record); scripted_calls: how many
// requests were recorded; scripted_call: one of them; scripted_state: the source's state (3
// when it is closed); scripted_runaway: transfers it refused because a batch would not stop.
}

// The pixels of the made-up pages: a grey level, or a colour as 0xRRGGBB; for 1 bit 0 or 255.
inline uint32_t scripted_pixel(int bits, int pattern, int page, int x, int y) {
  if (bits == 1) return ((x / 3 + y / 2 + page + pattern) & 1) ? 0xFFFFFFu : 0;
  uint32_t v = static_cast<uint32_t>(x * 7 + y * 13 + page * 31 + pattern) & 0xFFu;
  if (bits == 8) return v * 0x010101u;
  uint32_t g = static_cast<uint32_t>(x * 3 + page * 50) & 0xFFu;
  uint32_t b = static_cast<uint32_t>(y * 11 + pattern) & 0xFFu;
  return v << 16 | g << 8 | b;
}
