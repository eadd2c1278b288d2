// Library-wide settings: every option the exported setters store, in one place so that it is
// visible and can be reset by tests. Values are the load-time values.
#pragma once

#include <cstdint>

#include "imgkit.h"

namespace imgkit {

constexpr int kBitmapNameSize = 200;
constexpr int kBitmapDateSize = 40;

struct LibrarySettings {
  int32_t auto_colour = 0;
  int32_t dither_mode = 1;
  int32_t wipe_delay = 0;
  int32_t decode_width = 0;
  int32_t decode_height = 0;
  int32_t decode_reduction = 0;
  int32_t status_value = 0;
  IMG_STATUS_CALLBACK status_callback = nullptr;
  bool status_on = false;
  int32_t jpeg_quality = 50;  // the encoder's base tables
  char bitmap_name[kBitmapNameSize] = {};
  char bitmap_date[kBitmapDateSize] = {};
  uint8_t auto_detect[IMG_AUTO_DETECT_ENTRIES] = {};

  LibrarySettings();
};

LibrarySettings& settings();
void settings_reset();  // back to the load-time values (tests)

// Calls the status callback when it is on; its negative result aborts the caller's work.
int status_report(int32_t total);

}  // namespace imgkit
