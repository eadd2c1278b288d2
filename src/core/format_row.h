// One row per format: everything the library knows of a format in one place. The rows live
// beside their formats' code (a format's file defines its row); src/core/format_table.cpp lists
// them and keeps the detection order, which is behaviour, as a list of its own.
#pragma once

#include <cstdint>
#include <span>

#include "core/reader_protocol.h"

namespace imgkit {

constexpr int kProbeSize = 10;

// The first bytes of the data with their real length: a byte the data do not have never
// matches.
struct Probe {
  const uint8_t* bytes;
  int length;
  int at(int i) const { return i < length ? bytes[i] : -1; }
  bool is(int offset, const char* text, int n) const {
    for (int i = 0; i < n; ++i) {
      if (at(offset + i) != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
  }
  int le16(int i) const {
    return static_cast<int16_t>(static_cast<uint16_t>(at(i) | at(i + 1) << 8));
  }
};

// For the few tests that look beyond the probe: the stream and the image's start in it.
struct StreamProbe {
  int fd;  // -1 when only the probe is at hand
  int64_t start;
};

// Up to kProbeSize bytes at the image start + offset; the count read (0 when none).
int probe_stream_at(const StreamProbe& s, int32_t offset, uint8_t out[kProbeSize]);

using ProbeTest = bool (*)(const Probe&);
using StreamTest = bool (*)(const StreamProbe&);

// Bit depths a writer takes, as a mask.
enum DepthMask : uint8_t {
  kDepth1 = 1,
  kDepth4 = 2,
  kDepth8 = 4,
  kDepth24 = 8,
  kAnyDepth = kDepth1 | kDepth4 | kDepth8 | kDepth24,
};
constexpr uint8_t depth_bit(int bits) {
  return bits == 1 ? kDepth1 : bits == 4 ? kDepth4 : bits == 8 ? kDepth8 : bits == 24 ? kDepth24 : 0;
}

// One file type code of a format (TIFF has one per compression). The type codes are also the
// save codes; a saveable variant without a writer is a save code that cannot be written yet.
struct TypeVariant {
  int code;
  const char* name;       // "TIFF, LZW"
  bool saveable = false;  // listed among the save codes
  WriterFn write = nullptr;
  uint8_t depths = 0;     // DepthMask of what write takes
  bool appends = false;   // saving adds a page to an existing file, which is not emptied
  // The sizes the writer refuses, known before anything is written (0, or the writer's own
  // negative code); null when it takes every size. Saves ask it before a file is touched.
  int (*limits)(const IMG_BITMAPINFOHEADER* header) = nullptr;
  bool takes_quality = false;  // the writer follows the compression quality setting
};

struct FormatRow {
  int code;          // the format's own type code: its auto-detect switch, its save code by name
  const char* ext;   // three letters: the detection result, the reader key, the file ending
  ProbeTest probe = nullptr;         // content test on the probe
  StreamTest stream_probe = nullptr; // or a test that reads the stream
  ReaderFn read = nullptr;           // null: detected, not yet readable (-7)
  int (*count_pages)(int fd) = nullptr;  // from position 0; null: one image
  int (*subtype)(int fd) = nullptr;      // the type code by content (TIFF compression, RLE BMP)
  bool reported = true;              // false: the type queries never name it
  std::span<const TypeVariant> variants = {};  // the row's own code first
  std::span<const char* const> endings = {};   // more file endings (after a dot) for its save code
  // For formats whose saves append: whether an existing file of the format, at position 0,
  // takes another page (null: every such file does). One that does not is replaced whole.
  bool (*takes_page)(int fd) = nullptr;
  // Why the reader refuses a sound file of the format, from position 0 (a compression it does
  // not decode): a phrase written to text ("compression 34712"), or false when it cannot tell.
  bool (*unread_reason)(int fd, char* text, int size) = nullptr;
};

}  // namespace imgkit
