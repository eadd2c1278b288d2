// Windows bitmap body decoders, shared by the BMP reader and the containers that hold a DIB
// (icon and clipboard files), and the BMP writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgkit.h"

namespace imgkit {

// Modes of bmp_decode_plain, as the containers name them.
constexpr int kBmpPlainNormal = 0;
constexpr int kBmpPlainInverted = 1;  // 1-bit rows stored with white as 0: every byte inverted
constexpr int kBmpPlainRgb555 = 16;   // 16-bit 5-5-5 rows, delivered as 24 bits
constexpr int kBmpPlainTopDown = 99;  // rows stored top line first

// How stored rows differ from the image header handed to the line sink. The header says what
// is delivered (1, 4, 8 or 24 bits); file_bits is what the rows hold (16 and 32 bits are
// unpacked through the masks into 24-bit rows).
struct BmpRowLayout {
  int file_bits = 0;
  bool inverted = false;
  bool top_down = false;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue for 16 and 32 bits
};

// Every decoder takes the image header already given to the header callback and the stream
// positioned at the pixel data; it returns 1, or a negative code (a callback's own included).
int bmp_decode_plain(const IMG_BITMAPINFOHEADER* header, int fd, IMG_LINE_CALLBACK line,
                     void* user, int mode);
int bmp_decode_rows(const IMG_BITMAPINFOHEADER* header, const BmpRowLayout& layout, int fd,
                    IMG_LINE_CALLBACK line, void* user);
int bmp_decode_rle8(const IMG_BITMAPINFOHEADER* header, int fd, IMG_LINE_CALLBACK line, void* user);
int bmp_decode_rle4(const IMG_BITMAPINFOHEADER* header, int fd, IMG_LINE_CALLBACK line, void* user);
int bmp_decode_records(const IMG_BITMAPINFOHEADER* header, int fd, IMG_LINE_CALLBACK line,
                       void* user);

// The run-length line encoders of save code 12: append one encoded row, end-of-line
// included, to out (room for 2 * width + 4 bytes); return the encoded length. They read
// only the row's own pixels.
size_t bmp_encode_rle8(const uint8_t* row, int32_t width, uint8_t* out);
size_t bmp_encode_rle4(const uint8_t* row, int32_t width, uint8_t* out);

// Reader entry (".bmp") and the writers of save codes 1 and 12.
int bmp_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int bmp_write(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch, void* context);
int bmp_write_rle(int fd, const IMG_BITMAPINFOHEADER* header, IMG_FETCH_CALLBACK fetch,
                  void* context);

}  // namespace imgkit
