#include "core/settings.h"

#include <cstring>

#include "core/c_api.h"

namespace imgkit {

namespace {
// The notice writers embed as the bitmap name until the application sets its own (38 chars).
constexpr char kDefaultBitmapName[] = "imgkit image file format library, v5.0";
static_assert(sizeof kDefaultBitmapName - 1 == 38);
constexpr char kDefaultBitmapDate[] = "11-24-1992";
}  // namespace

LibrarySettings::LibrarySettings() {
  std::memcpy(bitmap_name, kDefaultBitmapName, sizeof kDefaultBitmapName);
  std::memcpy(bitmap_date, kDefaultBitmapDate, sizeof kDefaultBitmapDate);
  std::memset(auto_detect, 1, sizeof auto_detect);
  auto_detect[IMG_TYPE_TEXT] = 0;  // text matches almost anything: opt-in only
  auto_detect[43] = 0;
}

LibrarySettings& settings() {
  static LibrarySettings s;
  return s;
}

void settings_reset() { settings() = LibrarySettings(); }

int status_report(int32_t total) {
  LibrarySettings& s = settings();
  if (!s.status_on || !s.status_callback) return 0;
  int r = s.status_callback(s.status_value, total);
  return r < 0 ? r : 0;
}

}  // namespace imgkit

using imgkit::settings;

extern "C" {

IMG_API int IMGLOW_autocolor(int32_t flag) try {
  settings().auto_colour = flag;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMGLOW_set_dithermode(int32_t mode) try {
  settings().dither_mode = mode;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMGLOW_set_wipedelay(int32_t delay) try {
  settings().wipe_delay = delay;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMGLOW_set_decompsize(int32_t width, int32_t height) try {
  settings().decode_width = width;
  settings().decode_height = height;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMGLOW_set_decomp_reduction(int32_t bits) try {
  settings().decode_reduction = bits;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMG_set_statusbar(int32_t value, IMG_STATUS_CALLBACK callback, int32_t enable) try {
  settings().status_value = value;
  settings().status_callback = callback;
  settings().status_on = enable != 0;
  return 0;
} IMG_CATCH_ALL
IMG_API int IMGLOW_set_comp_quality(int32_t quality) try {
  settings().jpeg_quality = quality;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_set_bitmap_name(const char* name, const char* date) try {
  // Each string goes to the start of its buffer with its terminator; longer strings are cut
  // to what the buffer holds, and the bytes after the terminator stay as they were.
  auto store = [](char* dst, size_t cap, const char* src) {
    if (!src) return;
    size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  };
  store(settings().bitmap_name, imgkit::kBitmapNameSize, name);
  store(settings().bitmap_date, imgkit::kBitmapDateSize, date);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMGLOW_get_bitmap_name(char* name, char* date) try {
  if (name) std::strcpy(name, settings().bitmap_name);
  if (date) std::strcpy(date, settings().bitmap_date);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_kor_version(int32_t* major, int32_t* minor) try {
  if (major) *major = 5;
  if (minor) *minor = 0;
  return 0;
} IMG_CATCH_ALL

IMG_API int WEP(int32_t) try { return 1; } IMG_CATCH_ALL

}  // extern "C"
