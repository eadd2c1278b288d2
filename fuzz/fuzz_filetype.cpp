// Any bytes through content detection, the subtype probes and the page counter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "core/detect.h"
#include "core/stream.h"
#include "imgkit.h"
#include "imgkit_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IMGLOW_get_filetype_mem_len(data, static_cast<uint32_t>(size));
  // The page counter reads files: give it the bytes as one.
  static std::string path = [] {
    char buf[imgkit::kTempPathSize];
    int fd = imgkit::temp_file_open(buf, sizeof buf, 0);
    if (fd >= 0) plat_file_close(fd);
    return std::string(buf);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  IMGLOW_get_pages(path.c_str());
  return 0;
}
