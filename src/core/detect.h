// Format detection by content and the file type codes.
#pragma once

#include <cstdint>

namespace imgkit {

constexpr int kProbeSize = 10;

// Runs the content tests on the data at the stream's position; writes the three-letter
// extension (or "") to ext[4]; leaves the stream at position 0.
void detect_format(int fd, char ext[4]);
// Same tests on a probe already read (tests 31 and 32 need the stream: fd, or -1 to skip them).
void detect_probe(const uint8_t* probe, int probe_length, int fd, int64_t start, char ext[4]);

int type_code_for_extension(const char* ext);  // -7 when the extension has no type code
const char* type_name(int code);                // "TIFF, LZW"; null for unknown codes
int fold_auto_detect_code(int code);            // TIFF variants -> 0, RLE BMP -> 1

// The TIFF services detection needs, on a stream positioned at a TIFF header.
int tiff_subtype_probe(int fd);
int tiff_page_count(int fd);

}  // namespace imgkit
