// The readers the decode dispatch knows, by extension, in the order they are compared.
// Adding a format: declare its entry here and put it in its row. A row without an entry is a
// format that detection reports but that cannot be decoded yet (-7).
#include <cstring>
#include <strings.h>

#include "core/decode.h"

namespace imgkit {

int tiff_read_entry(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int bmp_read(uint32_t, IMG_LINE_CALLBACK, void*, IMG_HEADER_CALLBACK, int);
int jpeg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int gif_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);

namespace {

struct ReaderRow {
  const char* ext;
  ReaderFn read;
};

constexpr ReaderRow kReaders[] = {
    {"tif", tiff_read_entry}, {"bmp", bmp_read}, {"pcx", nullptr}, {"tga", nullptr}, {"gif", gif_read},
    {"wpg", nullptr}, {"wmf", nullptr}, {"eps", nullptr}, {"dcx", nullptr}, {"jpg", jpeg_read},
    {"pct", nullptr}, {"cal", nullptr}, {"lsd", nullptr}, {"pcd", nullptr}, {"kfx", nullptr},
    {"ica", nullptr}, {"ico", nullptr}, {"iff", nullptr}, {"gx2", nullptr}, {"clp", nullptr},
    {"img", nullptr}, {"btr", nullptr}, {"msp", nullptr}, {"cut", nullptr}, {"xbm", nullptr},
    {"xpm", nullptr}, {"xwd", nullptr}, {"ras", nullptr}, {"txt", nullptr}, {"mac", nullptr},
    {"psd", nullptr}, {"imt", nullptr},
};

// Readers registered at run time (by tests, or by an embedder with a private format) take
// precedence over the table's rows.
struct RegisteredReader {
  char ext[4];
  ReaderFn read;
};
RegisteredReader g_registered[8];

const ReaderRow* find_row(const char* ext) {
  if (!ext || !*ext) return nullptr;
  for (const ReaderRow& row : kReaders) {
    if (strcasecmp(row.ext, ext) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

ReaderFn reader_register(const char* ext, ReaderFn read) {
  for (RegisteredReader& r : g_registered) {
    if (r.ext[0] && strcasecmp(r.ext, ext) == 0) {
      ReaderFn previous = r.read;
      r.read = read;
      if (!read) r.ext[0] = '\0';
      return previous;
    }
  }
  for (RegisteredReader& r : g_registered) {
    if (!r.ext[0] && read && std::strlen(ext) < sizeof r.ext) {
      std::strcpy(r.ext, ext);
      r.read = read;
      break;
    }
  }
  return nullptr;
}

ReaderFn reader_for_extension(const char* ext) {
  if (ext && *ext) {
    for (const RegisteredReader& r : g_registered) {
      if (r.ext[0] && strcasecmp(r.ext, ext) == 0) return r.read;
    }
  }
  const ReaderRow* row = find_row(ext);
  return row ? row->read : nullptr;
}

bool reader_extension_known(const char* ext) { return find_row(ext) != nullptr; }

}  // namespace imgkit
