#include <cstdio>

#include "cli.h"
#include "image_header.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace cli {

namespace {

int header_only(IMG_BITMAPINFOHEADER* header, void* user) {
  *static_cast<IMG_BITMAPINFOHEADER*>(user) = *header;
  return IMG_ERR_NO_IMAGE;  // stops the decode once the header is known
}
int no_lines(uint8_t*, void*, int, int) { return IMG_ERR_NO_IMAGE; }

}  // namespace

int read_image_header(const std::string& file, long page, IMG_BITMAPINFOHEADER* header) {
  int fd = plat_file_open(file.c_str(), PLAT_OF_READ);
  if (fd < 0) return IMG_ERR_OPEN;
  int r = IMGLOW_decompress_bitmap(fd, 0, static_cast<int32_t>(page), no_lines, header, header_only);
  plat_file_close(fd);
  if (r == IMG_ERR_NO_IMAGE) return 0;
  return r < 0 ? r : IMG_ERR_HEADER;  // success without a header is no answer
}

int cmd_info(const Args& args) {
  std::string file;
  long page = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page") {
      if (i + 1 == args.size() || !parse_int(args[i + 1], &page) || page < 0 || page > 0xFFFF)
        return usage_error("--page needs a page number from 0");
      ++i;
    } else if (file.empty()) {
      file = args[i];
    } else {
      return usage_error("info takes one FILE");
    }
  }
  if (file.empty()) return usage_error("info needs a FILE");
  int code = IMGLOW_get_filetype(file.c_str());
  if (code < 0) return fail(file, code);
  IMG_BITMAPINFOHEADER header{};
  int r = read_image_header(file, page, &header);
  if (r < 0) return fail(file, r);
  std::printf("width: %d\nheight: %d\nbits per pixel: %d\nresolution: %d x %d dpi\ntype: %s\n",
              header.biWidth, header.biHeight, header.biBitCount, header.biXPelsPerMeter,
              header.biYPelsPerMeter, type_label(code).c_str());
  return kExitOk;
}

}  // namespace cli
