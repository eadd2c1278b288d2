/*
 * Turns a test picture into a 1-bit image, runs the fax encoder chosen by the case over it into a
 * memory buffer, and decodes the result for comparison with the picture. The encoders pull their
 * rows through the fetch callback, whose context is the image, so an image has to be set up before
 * it is encoded.
 */
#include "ccitt_encode_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/stream.h"
#include "coding/ccitt_decode.h"
#include "tiff/tiff_fields.h"

namespace faxtest {

// Keeps only a pointer, so the picture must outlive the image. The failure settings are left as
// they were: a reused image still fails at its old row until the caller resets it.
void make_image(PictureImage* image, const Bilevel& picture, bool white_first) {
  image->picture = &picture;
  image->white_first = white_first;
  IMG_BITMAPINFOHEADER& h = image->header.bmi;
  h = IMG_BITMAPINFOHEADER{};
  h.biSize = 40;
  h.biWidth = static_cast<int32_t>(picture.width);
  h.biHeight = static_cast<int32_t>(picture.height);
  h.biPlanes = 1;
  h.biBitCount = 1;
  IMG_RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
  image->header.palette[0] = white_first ? white : black;
  image->header.palette[1] = white_first ? black : white;
}

int fetch_picture(void* context, uint8_t* buffer, int line_number, int bytes) {
  auto* image = static_cast<PictureImage*>(context);
  // Every row from the chosen one on fails: with 12, rows 0 to 11 are delivered first.
  if (image->fail_at_row >= 0 && line_number >= image->fail_at_row) return image->fetch_result;
  const Bilevel& p = *image->picture;
  // Padding bits past the width are set to the opposite of the last pixel, so that an encoder
  // that reads them would code a change.
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  const std::vector<bool>& row = p.rows.at(static_cast<size_t>(line_number));
  for (uint32_t x = 0; x < static_cast<uint32_t>(bytes) * 8; ++x) {
    // With width 9 and 4 bytes, bits 9 to 31 take the opposite of pixel 8. The width must be at
    // least 1.
    bool black = x < p.width ? row[x] : !row[p.width - 1];
    // Must agree with the palette order set in make_image.
    bool bit = image->white_first ? black : !black;
    if (bit) buffer[x / 8] = static_cast<uint8_t>(buffer[x / 8] | (0x80 >> (x % 8)));
  }
  return 0;
}

int encode_image(const EncodeCase& c, PictureImage& image, std::vector<uint8_t>* out, size_t capacity) {
  const Bilevel& p = *image.picture;
  // Room grows with the page: 1728 x 30 gets (3456 + 64) * 30 + 1024 = 106624 bytes.
  if (capacity == 0) capacity = (size_t{p.width} * 2 + 64) * p.height + 1024;
  out->assign(capacity, 0);
  imgkit::ScopedStream memory(imgkit::stream_open_memory(out->data(), static_cast<uint32_t>(capacity)));
  int fd = memory.fd();
  int r = c.coding == Coding::kGroup4
              ? imgkit::ccitt_encode_g4(fd, &image.header.bmi, fetch_picture, &image, c.order)
              : imgkit::ccitt_encode_runlength(fd, &image.header.bmi, fetch_picture, &image, c.order,
                                               c.coding == Coding::kHuffman ? 2 : 3);
  // The stream position is the number of bytes written, so after a failure `out` holds the part
  // written before it.
  out->resize(static_cast<size_t>(imgkit::stream_seek(fd, 0, SEEK_CUR)));
  return r;
}

std::vector<uint8_t> encode_picture(const EncodeCase& c, const Bilevel& picture) {
  PictureImage image;
  make_image(&image, picture);
  std::vector<uint8_t> out;
  int r = encode_image(c, image, &out);
  // Callers see a failed encoding as an empty stream.
  if (r < 0) out.clear();
  return out;
}

int decode_mismatch(const EncodeCase& c, const std::vector<uint8_t>& stream, const Bilevel& picture) {
  imgkit::FaxCoding coding = c.coding == Coding::kHuffman ? imgkit::FaxCoding::kModifiedHuffman
                             : c.coding == Coding::kGroup3 ? imgkit::FaxCoding::kG3OneD
                                                           : imgkit::FaxCoding::kG4;
  imgkit::FaxParams params = fax_params(coding, picture.width, picture.height, 1);
  // Huffman streams are read most significant bit first, whatever the case's order says.
  params.lsb_first = c.order == imgkit::FaxBitOrder::kLsbFirst && c.coding != Coding::kHuffman;
  Rows rows;
  int r = decode_bytes(params, stream, 0, picture.height, &rows);
  // A decoder error counts as a mismatch in row 0, so it can't pass for -1.
  if (r < 0) return 0;
  return first_mismatch(rows, picture);
}

Bilevel alternating_picture(uint32_t width, uint32_t height) {
  Bilevel p;
  p.width = width;
  p.height = height;
  p.rows.assign(height, std::vector<bool>(width, false));
  for (uint32_t y = 0; y < height; ++y) {
    // Row 0 starts white, row 1 black, so each row is the inverse of its neighbour.
    for (uint32_t x = 0; x < width; ++x) p.rows[y][x] = (x + y) % 2 == 1;
  }
  return p;
}

}  // namespace faxtest
