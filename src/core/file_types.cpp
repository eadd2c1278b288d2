// The exported type and page queries and the auto-detect switches.
#include <cstring>

#include "core/detect.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"
#include "imgkit_platform.h"

using namespace imgkit;

namespace {

// Run-length encoded or plain: the compression field of the bitmap header. The header is read
// at file-header offsets also for a bare bitmap header, as stored files have always been typed.
int bmp_subtype(int fd) {
  uint8_t headers[14 + 40];
  if (stream_read(fd, headers, sizeof headers) != static_cast<int>(sizeof headers)) return IMG_TYPE_BMP;
  uint32_t compression = headers[30] | headers[31] << 8 | headers[32] << 16 | uint32_t{headers[33]} << 24;
  return compression != 0 ? IMG_TYPE_BMP_RLE : IMG_TYPE_BMP;
}

// Detection, mapping and subtype test for the data at position p of the stream.
int filetype_at(int fd, int32_t p) {
  char ext[4];
  detect_format(fd, ext);
  stream_seek(fd, p, 0);
  int code = type_code_for_extension(ext);
  if (code < 0) return kErrFormat;
  if (code == IMG_TYPE_TIFF) return tiff_subtype_probe(fd);
  if (code == IMG_TYPE_BMP) return bmp_subtype(fd);
  return code;
}

// Multi-page formats and their page counters, each reading from position 0. Formats not
// listed hold one image.
struct PageCounterRow {
  const char* ext;
  int (*count)(int fd);
};
int photo_cd_pages(int) { return 4; }  // an image pack holds four resolutions
constexpr PageCounterRow kPageCounters[] = {
    {"tif", tiff_page_count},
    {"dcx", nullptr},
    {"ica", nullptr},
    {"txt", nullptr},
    {"pcd", photo_cd_pages},
};

int auto_detect_index(int32_t code) {
  int folded = fold_auto_detect_code(code);
  return folded < 0 || folded >= IMG_AUTO_DETECT_ENTRIES ? -1 : folded;
}

}  // namespace

extern "C" {

IMG_API int IMGLOW_get_filetype(const char* file_name) {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  int r = filetype_at(fd, 0);
  stream_close(fd);
  return r;
}

IMG_API int IMGLOW_get_filetype_fd(int fd) {
  int32_t p = stream_seek(fd, 0, 1);
  if (p < 0) p = 0;
  return filetype_at(fd, p);
}

IMG_API int IMGLOW_get_filetype_mem(const void* image) {
  memory_source_set(image);
  return filetype_at(kMemoryFile, 0);
}

IMG_API int IMGLOW_get_filetype_mem_len(const void* image, uint32_t length) {
  memory_source_set_len(image, length);
  return filetype_at(kMemoryFile, 0);
}

IMG_API int IMGLOW_get_pages(const char* file_name) {
  if (!file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  char ext[4];
  detect_format(fd, ext);  // leaves the stream at 0, where the counters start
  int pages = 1;
  for (const PageCounterRow& row : kPageCounters) {
    if (row.count && std::strcmp(ext, row.ext) == 0) pages = row.count(fd);
  }
  stream_close(fd);
  return pages;
}

IMG_API int IMGLOW_set_auto_detect(int32_t code) {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  int previous = settings().auto_detect[i];
  settings().auto_detect[i] = 1;
  return previous;
}

IMG_API int IMGLOW_unset_auto_detect(int32_t code) {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  int previous = settings().auto_detect[i];
  settings().auto_detect[i] = 0;
  return previous;
}

IMG_API int IMGLOW_get_auto_detect(int32_t code) {
  int i = auto_detect_index(code);
  if (i < 0) return kErrFormat;
  return settings().auto_detect[i];
}

}  // extern "C"
