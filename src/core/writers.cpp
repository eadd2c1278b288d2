// The writers of the save pipeline, by save code, in the order they are compared, and the
// file name endings that choose a save code. Adding a writer: declare its entry and put it in
// its row. A row without an entry is a save code that cannot be written yet (-7).
#include <cstring>
#include <strings.h>

#include "core/save.h"

namespace imgkit {

int bmp_write(int, const IMG_BITMAPINFOHEADER*, IMG_FETCH_CALLBACK, void*);
int bmp_write_rle(int, const IMG_BITMAPINFOHEADER*, IMG_FETCH_CALLBACK, void*);
int gif_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);

namespace {

struct WriterRow {
  int code;
  WriterFn write;
};

constexpr WriterRow kWriters[] = {
    {0, nullptr},  {1, bmp_write},  {2, nullptr},  {3, nullptr},  {32, nullptr}, {4, gif_write},
    {5, nullptr},  {6, nullptr},  {7, nullptr},  {8, nullptr},  {9, nullptr},  {16, nullptr},
    {10, nullptr}, {40, nullptr}, {11, nullptr}, {12, bmp_write_rle}, {13, nullptr}, {15, nullptr},
    {14, nullptr}, {18, nullptr}, {25, nullptr}, {27, nullptr}, {33, nullptr}, {34, nullptr},
    {20, nullptr}, {35, nullptr}, {36, nullptr}, {37, nullptr}, {41, nullptr}, {42, nullptr},
    {29, nullptr}, {26, nullptr},
};

struct EndingRow {
  const char* ending;
  int code;
};

constexpr EndingRow kEndings[] = {
    {"tif", 0},  {"bmp", 1},  {"pcx", 2},  {"tga", 3},  {"gif", 4},  {"wpg", 5},
    {"wmf", 6},  {"dcx", 11}, {"jpg", 13}, {"pct", 15}, {"eps", 14}, {"cal", 18},
    {"ico", 25}, {"clp", 27}, {"xbm", 20}, {"xpm", 35}, {"xwd", 36}, {"ras", 37},
    {"psd", 41}, {"imt", 42}, {"btr", 29}, {"iff", 26},
};

// TIFF variants and DCX can add a page to an existing file.
constexpr int kAppendingCodes[] = {0, 7, 8, 9, 10, 11, 16, 40};

// Writers registered at run time take precedence over the table's rows.
struct RegisteredWriter {
  int code;
  WriterFn write;
};
RegisteredWriter g_registered[8];

const WriterRow* find_row(int code) {
  for (const WriterRow& row : kWriters) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

WriterFn writer_register(int code, WriterFn write) {
  for (RegisteredWriter& w : g_registered) {
    if (w.write && w.code == code) {
      WriterFn previous = w.write;
      w.write = write;
      return previous;
    }
  }
  for (RegisteredWriter& w : g_registered) {
    if (!w.write && write) {
      w = RegisteredWriter{code, write};
      break;
    }
  }
  return nullptr;
}

WriterFn writer_for_code(int code) {
  for (const RegisteredWriter& w : g_registered) {
    if (w.write && w.code == code) return w.write;
  }
  const WriterRow* row = find_row(code);
  return row ? row->write : nullptr;
}

bool save_code_known(int code) { return find_row(code) != nullptr; }

int save_code_for_name(const char* file_name) {
  if (!file_name) return -1;
  size_t n = std::strlen(file_name);
  if (n < 3) return -1;
  // A four-letter ".tiff" would otherwise end in "iff" and be written as IFF/ILBM.
  if (n >= 5 && strcasecmp(file_name + n - 5, ".tiff") == 0) return 0;
  const char* ending = file_name + n - 3;
  for (const EndingRow& row : kEndings) {
    if (strcasecmp(row.ending, ending) == 0) return row.code;
  }
  return -1;
}

bool save_code_appends(int code) {
  for (int c : kAppendingCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace imgkit
