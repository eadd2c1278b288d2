// Format detection by content.
#pragma once

#include <cstdint>

#include "core/format_table.h"

namespace imgkit {

// Runs the content tests on the data at the stream's position; writes the three-letter
// extension (or "") to ext[4]; leaves the stream at position 0.
void detect_format(int fd, char ext[4]);
// Same tests on a probe already read (the tests that read the stream need fd, or -1 to skip them).
void detect_probe(const uint8_t* probe, int probe_length, int fd, int64_t start, char ext[4]);
// Why the reader of the format found at the stream's position refuses the file when it is
// sound ("TIFF, compression 34712"): false when the format's row cannot tell.
bool unread_reason(int fd, char* text, int size);

}  // namespace imgkit
