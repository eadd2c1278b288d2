// Fuzz target for the CCITT fax decoders: IMG_decompress_fax with each coding type and fill
// order, and the decoders as the TIFF reader and the containers call them (complemented rows,
// segmented input, later strips). A row delivered with the wrong length or index, or a leaked
// block, is a finding too.
//
// Input: byte 0 picks the road, bytes 1-2 the width (1 to 4096), byte 3 the height (0 to 63),
// byte 4 the first segment's length for segmented input; the rest is the coded data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "core/dib.h"
#include "core/stream.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "coding/ccitt_decode.h"

namespace {

struct Expect {
  uint32_t first, end, bytes;
};

int check_row(void* user, uint8_t*, uint32_t index, uint32_t bytes) {
  auto* e = static_cast<Expect*>(user);
  if (index < e->first || index >= e->end || bytes != e->bytes) std::abort();
  return 0;
}

struct Road {
  imgkit::FaxDecodeFn decode;
  uint32_t field;
};

const Road kRoads[] = {
    {imgkit::fax_decode_1d, 2},    {imgkit::fax_decode_1d, 3},    {imgkit::fax_decode_1d, 0x80},
    {imgkit::fax_decode_g3_2d, 45}, {imgkit::fax_decode_g3_2d, 1},  {imgkit::fax_decode_g4, 4},
    {imgkit::fax_decode_g4, 0x82},
};
constexpr int32_t kFaxTypes[] = {2, 3, 4, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint8_t road = data[0];
  int32_t width = 1 + ((data[1] << 8 | data[2]) % 4096);
  int32_t height = data[3] & 63;
  const uint8_t* coded = data + 5;
  auto length = static_cast<uint32_t>(size - 5);
  long before = plat_global_live_blocks();

  imgkit::ScopedStream source(imgkit::stream_open_memory(coded, length));
  if ((road & 0x80) == 0) {
    int handle = IMG_decompress_fax(source.fd(), width, height, kFaxTypes[road & 3], 1 + (road >> 2 & 1));
    if (handle >= 0) IMG_delete_bitmap(handle);
  } else {
    const Road& r = kRoads[(road & 0x7F) % std::size(kRoads)];
    imgkit::tiff_fields record;
    record.width = static_cast<uint32_t>(width);
    record.length = static_cast<uint32_t>(height) + 2;
    record.compression = r.field;
    record.photometric = road >> 3 & 1;
    record.fill_order = 1 + (road >> 4 & 1);
    record.strip_byte_count = data[4];
    uint32_t first = road >> 5 & 1;  // a later strip of the same image
    Expect expect{first, record.length, imgkit::row_size(width, 1)};
    r.decode(record, source.fd(), first, record.length - first, check_row, &expect, nullptr);
  }
  imgkit::tracked_free_all();
  if (plat_global_live_blocks() != before) std::abort();
  return 0;
}
