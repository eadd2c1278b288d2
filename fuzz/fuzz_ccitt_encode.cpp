// Fuzz target for the CCITT fax encoders: random 1-bit rows go through each encoder (modified
// Huffman, Group 3 one-dimensional in both bit orders, Group 4 in both) and back through our
// decoders, which must give the same rows. A difference, a failed encode or a leaked block is
// a finding.
//
// Input: bytes 0-1 the width (1 to 8192), byte 2 the height (1 to 64, fewer for wide rows: at
// most 2^15 pixels, so that a unit stays near a millisecond), byte 3 bit 0 a palette with white
// first; the rest are the rows' packed bytes, repeated when they run short. The harness's own
// checks work a byte at a time: the coverage instrumentation of a comparison per pixel made it
// most of the run time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coding/ccitt_encode.h"
#include "core/stream.h"
#include "imgkit_platform.h"
#include "coding/ccitt_decode.h"
#include "tiff/tiff_fields.h"

namespace {

struct Image {
  uint32_t width, height, packed;
  std::vector<uint8_t> rows;  // packed rows, bit 1 = palette entry 1
};

int fetch(void* context, uint8_t* buffer, int line, int bytes) {
  auto* image = static_cast<Image*>(context);
  if (line < 0 || static_cast<uint32_t>(line) >= image->height || static_cast<uint32_t>(bytes) != image->packed) {
    std::abort();
  }
  std::memcpy(buffer, image->rows.data() + size_t{image->packed} * static_cast<uint32_t>(line), image->packed);
  return 0;
}

struct Check {
  const Image* image;
  bool white_first;
};

// Decoded rows are 1 = white; the image's bits are white where the palette says so, so a
// decoded byte is the image's byte, complemented when white comes first.
int check_row(void* user, uint8_t* row, uint32_t index, uint32_t) {
  auto* c = static_cast<Check*>(user);
  const Image& image = *c->image;
  if (index >= image.height) std::abort();
  const uint8_t* want = image.rows.data() + size_t{image.packed} * index;
  const uint8_t flip = c->white_first ? 0xFF : 0x00;
  const uint32_t whole = image.width / 8;
  uint8_t differ = 0;
  for (uint32_t i = 0; i < whole; ++i) differ |= static_cast<uint8_t>(row[i] ^ want[i] ^ flip);
  if (image.width % 8) {
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - image.width % 8));
    differ |= static_cast<uint8_t>((row[whole] ^ want[whole] ^ flip) & mask);
  }
  if (differ) std::abort();
  return 0;
}

struct Coding {
  uint32_t compression;  // 2, 3 or 4
  imgkit::FaxBitOrder order;
};

constexpr Coding kCodings[] = {
    {2, imgkit::FaxBitOrder::kMsbFirst}, {3, imgkit::FaxBitOrder::kMsbFirst},
    {3, imgkit::FaxBitOrder::kLsbFirst}, {4, imgkit::FaxBitOrder::kMsbFirst},
    {4, imgkit::FaxBitOrder::kLsbFirst},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  Image image;
  image.width = 1 + ((data[0] << 8 | data[1]) % 8192);
  const uint32_t tallest = std::clamp<uint32_t>((uint32_t{1} << 15) / image.width, 1, 64);
  image.height = 1 + data[2] % tallest;
  image.packed = (image.width + 7) / 8;
  bool white_first = data[3] & 1;
  image.rows.resize(size_t{image.packed} * image.height);
  for (size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = data[4 + i % (size - 4)];

  IMG_IMAGEHEADER header{};
  header.bmi.biSize = 40;
  header.bmi.biWidth = static_cast<int32_t>(image.width);
  header.bmi.biHeight = static_cast<int32_t>(image.height);
  header.bmi.biPlanes = 1;
  header.bmi.biBitCount = 1;
  header.palette[white_first ? 0 : 1] = IMG_RGBQUAD{255, 255, 255, 0};

  long before = plat_global_live_blocks();
  // Thirteen bits a pixel at the most, and the codes that end a page.
  std::vector<uint8_t> out(size_t{image.width} * image.height * 2 + 256);
  for (const Coding& c : kCodings) {
    int fd = imgkit::stream_open_memory(out.data(), static_cast<uint32_t>(out.size()));
    int r = c.compression == 4
                ? imgkit::ccitt_encode_g4(fd, &header.bmi, fetch, &image, c.order)
                : imgkit::ccitt_encode_runlength(fd, &header.bmi, fetch, &image, c.order,
                                                 static_cast<int>(c.compression));
    auto length = static_cast<uint32_t>(imgkit::stream_seek(fd, 0, SEEK_CUR));
    imgkit::stream_close(fd);
    if (r != 0) std::abort();

    imgkit::tiff_fields record;
    record.width = image.width;
    record.length = image.height;
    record.compression = c.compression;
    record.photometric = imgkit::kPhotometricBlackIsZero;
    bool reversed = c.order == imgkit::FaxBitOrder::kLsbFirst && c.compression != 2;
    record.fill_order = reversed ? imgkit::kFillOrderLsbFirst : 1;
    Check check{&image, white_first};
    imgkit::FaxParams params;
    if (!imgkit::tiff_fax_params(record, &params)) std::abort();
    fd = imgkit::stream_open_memory(out.data(), length);
    r = imgkit::fax_decode(params, fd, 0, image.height, check_row, &check, nullptr);
    imgkit::stream_close(fd);
    if (r < 0) std::abort();
  }
  imgkit::tracked_free_all();
  if (plat_global_live_blocks() != before) std::abort();
  return 0;
}
