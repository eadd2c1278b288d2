// Scanning through the source manager: what the tests reach besides the exported entries.
#pragma once

#include "scan/twain.h"

namespace imgkit {

// Settings for the next acquisitions, as IMG_scan_set_caps reads them from the caller's
// 44-byte record.
struct ScanSettings {
  uint32_t bits = 1;
  double left = 0.0, top = 0.0, right = 8.5, bottom = 11.0;  // inches
  uint32_t x_resolution = 300, y_resolution = 300;            // dots per inch
};

// The protocol's fixed point of a length: value x 65536 + 0.5, truncated, the whole part in the
// upper 16 bits; values beyond what 16 whole bits hold are clamped, NaN is 0.
twain::TW_FIX32 scan_fix32(double value);

// Closes whatever is open (source, manager) and puts the settings back to their defaults.
void scan_reset();

// The longest page file name the library makes, terminating zero included.
constexpr size_t kScanNameLimit = 4096;

}  // namespace imgkit
