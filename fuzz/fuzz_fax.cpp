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

using imgkit::FaxCoding;
const FaxCoding kRoads[] = {
    FaxCoding::kModifiedHuffman, FaxCoding::kG3OneD, FaxCoding::kOneDPlain, FaxCoding::kG3TwoD,
    FaxCoding::kG3TwoDSegmented, FaxCoding::kG4,     FaxCoding::kG4Segmented,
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
    imgkit::FaxParams params;
    params.coding = kRoads[(road & 0x7F) % std::size(kRoads)];
    params.width = static_cast<uint32_t>(width);
    params.rows = static_cast<uint32_t>(height) + 2;
    params.complement = (road >> 3 & 1) == 0;
    params.lsb_first = (road >> 4 & 1) != 0;
    params.first_segment = data[4];
    uint32_t first = road >> 5 & 1;  // a later strip of the same image
    Expect expect{first, params.rows, imgkit::row_size(width, 1)};
    imgkit::fax_decode(params, source.fd(), first, params.rows - first, check_row, &expect, nullptr);
  }
  imgkit::tracked_free_all();
  if (plat_global_live_blocks() != before) std::abort();
  return 0;
}
