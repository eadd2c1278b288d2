// The readers the decode dispatch knows, by extension, in the order they are compared.
// Adding a format: declare its entry here and put it in its row. A row without an entry is a
// format that detection reports but that cannot be decoded yet (-7).
#include <strings.h>

#include "core/decode.h"

namespace imgkit {

int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

namespace {

struct ReaderRow {
  const char* ext;
  ReaderFn read;
};

constexpr ReaderRow kReaders[] = {
    {"tif", nullptr}, {"bmp", nullptr}, {"pcx", nullptr}, {"tga", nullptr}, {"gif", gif_read},
    {"wpg", nullptr}, {"wmf", nullptr}, {"eps", nullptr}, {"dcx", nullptr}, {"jpg", nullptr},
    {"pct", nullptr}, {"cal", nullptr}, {"lsd", nullptr}, {"pcd", nullptr}, {"kfx", nullptr},
    {"ica", nullptr}, {"ico", nullptr}, {"iff", nullptr}, {"gx2", nullptr}, {"clp", nullptr},
    {"img", nullptr}, {"btr", nullptr}, {"msp", nullptr}, {"cut", nullptr}, {"xbm", nullptr},
    {"xpm", nullptr}, {"xwd", nullptr}, {"ras", nullptr}, {"txt", nullptr}, {"mac", nullptr},
    {"psd", nullptr}, {"imt", nullptr},
};

const ReaderRow* find_row(const char* ext) {
  if (!ext || !*ext) return nullptr;
  for (const ReaderRow& row : kReaders) {
    if (strcasecmp(row.ext, ext) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

ReaderFn reader_for_extension(const char* ext) {
  const ReaderRow* row = find_row(ext);
  return row ? row->read : nullptr;
}

bool reader_extension_known(const char* ext) { return find_row(ext) != nullptr; }

}  // namespace imgkit
