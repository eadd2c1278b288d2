// Format detection by content: each row's content test in the detection order, each switchable
// through the auto-detect table.
#include "core/detect.h"

#include <cstdio>
#include <cstring>

#include "core/format_table.h"
#include "core/settings.h"
#include "core/stream.h"

namespace imgkit {

int probe_stream_at(const StreamProbe& s, int32_t offset, uint8_t out[kProbeSize]) {
  if (s.fd < 0) return 0;
  if (stream_seek(s.fd, static_cast<int32_t>(s.start + offset), 0) < 0) return 0;
  return stream_read_full(s.fd, out, kProbeSize);
}

const FormatRow* detect_probe(const uint8_t* bytes, int length, int fd, int64_t start) {
  Probe probe{bytes, length < 0 ? 0 : length};
  StreamProbe stream{fd, start};
  const uint8_t* flags = settings().auto_detect;
  for (const FormatRow* row : detection_order()) {
    if (!flags[row->code] || (!row->probe && !row->stream_probe)) continue;
    if (row->probe ? row->probe(probe) : row->stream_probe(stream)) return row;
  }
  return nullptr;
}

const FormatRow* detect_row(int fd) {
  uint8_t probe[kProbeSize] = {};
  int32_t start = stream_seek(fd, 0, 1);
  if (start < 0) start = 0;
  // Read until the probe is full: a caller's read hook may hand over a few bytes at a time.
  int got = stream_read_full(fd, probe, kProbeSize);
  const FormatRow* row = detect_probe(probe, got, fd, start);
  stream_seek(fd, start, 0);
  return row;
}

bool unread_reason(int fd, char* text, int size) {
  if (!text || size < 1) return false;
  const FormatRow* row = detect_row(fd);
  if (!row || !row->unread_reason) return false;
  char phrase[64] = {};
  const bool known = row->unread_reason(fd, phrase, sizeof phrase);
  stream_seek(fd, 0, 0);
  if (!known) return false;
  // "TIFF, uncompressed" names the format up to its comma.
  const char* name = row->variants.empty() ? row->ext : row->variants[0].name;
  const int name_length = static_cast<int>(std::strcspn(name, ","));
  std::snprintf(text, static_cast<size_t>(size), "%.*s, %s", name_length, name, phrase);
  return true;
}

}  // namespace imgkit
