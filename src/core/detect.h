// Format detection by content.
#pragma once

#include <cstdint>

#include "core/format_table.h"

namespace imgkit {

// Runs the content tests on the data at the stream's position and answers with the row whose
// test holds (null for none); the stream is left where it was found.
const FormatRow* detect_row(int fd);
// Same tests on a probe already read (the tests that read the stream need fd, or -1 to skip them).
const FormatRow* detect_probe(const uint8_t* probe, int probe_length, int fd, int64_t start);
// Why the reader of the format of a stream at position 0 refuses the file when it is sound
// ("TIFF, compression 34712"): false when the format's row cannot tell.
bool unread_reason(int fd, char* text, int size);

}  // namespace imgkit
