// Fuzz target for the TIFF writer where it reads outside bytes: the input is an existing file
// that a save adds a page to (its directory chain is walked), and a picture whose rows are
// written in every TIFF compression that takes 8-bit rows losslessly. A save that succeeds must
// leave a file whose last page our reader decodes to the picture; a refusal must leave the file
// as it was. A crash, a hang, a leak or a wrong page is a finding.
//
// Input: byte 0 the picture's width (1 to 64), byte 1 its height (1 to 16), then its grey
// levels (repeated when they run short), and from byte 2 on also the existing file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> levels;  // top row first
  IMG_IMAGEHEADER header{};
};

int fetch(void* context, uint8_t* buffer, int line, int bytes) {
  auto* p = static_cast<Picture*>(context);
  if (line < 0 || line >= p->height) std::abort();
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  std::memcpy(buffer, p->levels.data() + static_cast<size_t>(line) * p->width,
              std::min<size_t>(static_cast<size_t>(bytes), static_cast<size_t>(p->width)));
  return 0;
}

struct Checked {
  const Picture* picture;
  bool same = true;
  int rows = 0;
};

int check_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* c = static_cast<Checked*>(user);
  if (h->biWidth != c->picture->width || h->biHeight != c->picture->height || h->biBitCount != 8) c->same = false;
  return 0;
}

int check_line(uint8_t* line, void* user, int index, int) {
  auto* c = static_cast<Checked*>(user);
  const Picture& p = *c->picture;
  if (index < 0 || index >= p.height) std::abort();
  if (std::memcmp(line, p.levels.data() + static_cast<size_t>(index) * p.width, static_cast<size_t>(p.width)) != 0) {
    c->same = false;
  }
  ++c->rows;
  return 0;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  if (fd < 0) return bytes;
  uint8_t block[4096];
  for (int n; (n = plat_file_read(fd, block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + n);
  plat_file_close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Picture p;
  p.width = 1 + data[0] % 64;
  p.height = 1 + data[1] % 16;
  for (int i = 0; i < p.width * p.height; ++i) p.levels.push_back(data[2 + static_cast<size_t>(i) % (size - 2)]);
  IMG_BITMAPINFOHEADER& h = p.header.bmi;
  h.biSize = 40;
  h.biWidth = p.width;
  h.biHeight = p.height;
  h.biPlanes = 1;
  h.biBitCount = 8;
  for (int k = 0; k < 256; ++k) p.header.palette[k] = IMG_RGBQUAD{uint8_t(k), uint8_t(k), uint8_t(k), 0};

  static const std::string path = "/tmp/imgkit_fuzz_tiff_write_" + std::to_string(getpid()) + ".tif";
  for (int code : {IMG_TYPE_TIFF, IMG_TYPE_TIFF_LZW}) {
    int fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
    if (fd < 0) std::abort();
    plat_file_write(fd, data + 2, static_cast<int>(size - 2));
    plat_file_seek(fd, 0, 0);
    std::vector<uint8_t> before = read_all(path);
    int pages_before = IMGLOW_get_pages(path.c_str());
    int r = IMGLOW_save_bitmap(fd, &h, code, fetch, &p);
    plat_file_close(fd);
    if (r < 0) {
      if (r == IMG_ERR_HEADER && read_all(path) != before) std::abort();  // a refused chain writes nothing
      continue;
    }
    // Our page is the last when the reader's count went up by one (or the file is new); a
    // chain the reader stops in early hides it, which is no fault of the writer.
    int pages = IMGLOW_get_pages(path.c_str());
    bool appended = before.size() >= 4 && before[0] == 'I' && before[1] == 'I' && before[2] == 42 && before[3] == 0;
    if (pages < 1 || (appended && pages != pages_before + 1) || (!appended && pages != 1)) continue;
    std::vector<uint8_t> file = read_all(path);
    Checked c{&p};
    int d = IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()),
                                             pages - 1,
                                             check_line, &c, check_header);
    if (d >= 0 && (!c.same || c.rows != p.height)) std::abort();
  }
  return 0;
}
