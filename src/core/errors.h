// Library error codes by name; logic never uses the bare numbers.
#pragma once

#include "imgkit.h"

namespace imgkit {

constexpr int kOk = 0;
constexpr int kErrMemory = IMG_ERR_MEMORY;
constexpr int kErrOpen = IMG_ERR_OPEN;
constexpr int kErrBadHeader = IMG_ERR_HEADER;
constexpr int kErrCreate = IMG_ERR_CREATE;
constexpr int kErrFormat = IMG_ERR_FORMAT;
constexpr int kErrDevice = IMG_ERR_DEVICE;
constexpr int kErrWrite = IMG_ERR_WRITE;
constexpr int kErrPage = IMG_ERR_PAGE;
constexpr int kErrRead = IMG_ERR_READ;
constexpr int kErrHandle = IMG_ERR_HANDLE;
constexpr int kErrDdbBits = IMG_ERR_DDB_BITS;
constexpr int kErrNoImage = IMG_ERR_NO_IMAGE;
constexpr int kErrDepth = IMG_ERR_DEPTH;

// One line for people: what a code means (the tool prints it).
const char* error_text(int code);

}  // namespace imgkit
