/*
 * Turns result codes into short fixed phrases. The exported function answers zero and positive
 * values itself and passes negative ones to a linear search of a constant table.
 */
#include "core/errors.h"

namespace imgkit {

namespace {
struct ErrorRow {
  int code;
  const char* text;
};
constexpr ErrorRow kErrors[] = {
    {kErrMemory, "out of memory or no image"},
    {kErrOpen, "cannot open file"},
    {kErrBadHeader, "bad or unsupported header"},
    {kErrCreate, "cannot create output file"},
    {kErrFormat, "unrecognised file format"},
    {kErrDevice, "device object unreadable"},
    {kErrWrite, "write error"},
    {kErrPage, "page not found"},
    {kErrRead, "file ends too soon"},
    {kErrHandle, "invalid bitmap handle"},
    {kErrDdbBits, "device bitmap bits unavailable"},
    {IMG_ERR_SCAN_SOURCE, "scanner source cannot be opened"},
    {IMG_ERR_SCAN_MANAGER, "scanner source manager unusable"},
    {kErrNoImage, "no image transferred"},
    {kErrDepth, "bit depth not supported by the output format"},
};
}  // namespace

// The text is a string literal, so the caller must not free it. A code without a row, kOk
// included, gives "unknown error".
const char* error_text(int code) {
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) return row.text;
  }
  return "unknown error";
}

}  // namespace imgkit

// A lookup in a constant table, which cannot throw: the one exported function without the wall.
extern "C" IMG_API const char* IMG_error_string(int code) {
  // Positive results are values such as type codes or page counts, not failures.
  if (code >= 0) return "success";
  return imgkit::error_text(code);
}
