// IMG_decompress_fax: a raw CCITT stream into a new 1-bit bitmap handle.
//
// The stream is read as every reader reads its file: one header, then the lines, into the DIB
// builder. A height of 0 means as many rows as the data hold; since the header must give the
// height before the first line, those rows are decoded first into a block that grows with
// them (up to the largest block the platform gives, as for any image), then handed on.
#include <cstring>
#include <vector>

#include "coding/ccitt_decode.h"
#include "core/c_api.h"
#include "core/damage.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/stream.h"
#include "imgkit_platform.h"

namespace imgkit {

namespace {

// The tallest image a header can describe; with the height unknown, the data end first.
constexpr uint32_t kMaxRows = INT32_MAX;
// What the row store answers for the white rows a decoder adds after the data's end: not
// rows of the page, so the decode stops there. No callback or decoder returns it.
constexpr int kDataEnded = INT32_MIN;

struct LineSink {
  IMG_LINE_CALLBACK line;
  void* user;
};

int to_line(void* sink, uint8_t* row, uint32_t index, uint32_t bytes) {
  auto* s = static_cast<LineSink*>(sink);
  return s->line(row, s->user, static_cast<int>(index), static_cast<int>(bytes));
}

struct RowStore {
  std::vector<uint8_t> rows;
  const FaxOutcome* outcome;
};

int store_row(void* store, uint8_t* row, uint32_t index, uint32_t bytes) {
  auto* s = static_cast<RowStore*>(store);
  if (index >= s->outcome->rows_decoded) return kDataEnded;
  if (s->rows.size() + bytes > PLAT_MAX_BLOCK_SIZE) return kErrMemory;
  s->rows.insert(s->rows.end(), row, row + bytes);
  return 0;
}

int announce(IMG_HEADER_CALLBACK header, void* user, uint32_t width, uint32_t height) {
  IMG_IMAGEHEADER image;
  header_init(&image.bmi, static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
  default_palette(&image.bmi, "tiff");
  return header(&image.bmi, user);
}

// The reader: `params` names width, height (0: unknown), coding and bit order.
int read_raw_fax(FaxParams params, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  LineSink sink{line, user};
  if (params.rows != 0) {
    int r = announce(header, user, params.width, params.rows);
    if (r < 0) return r;
    return fax_decode(params, fd, 0, params.rows, to_line, &sink, nullptr);
  }
  params.rows = kMaxRows;
  FaxOutcome outcome;
  RowStore store{{}, &outcome};
  int r = fax_decode(params, fd, 0, kMaxRows, store_row, &store, &outcome);
  if (r < 0 && r != kDataEnded) return r;
  const uint32_t row_bytes = row_size(static_cast<int32_t>(params.width), 1);
  const auto rows = static_cast<uint32_t>(store.rows.size() / row_bytes);
  if (rows == 0) return kErrRead;  // no row in the data: no image
  r = announce(header, user, params.width, rows);
  if (r < 0) return r;
  for (uint32_t i = 0; i < rows; ++i) {
    r = to_line(&sink, store.rows.data() + size_t{i} * row_bytes, i, row_bytes);
    if (r < 0) return r;
  }
  return 0;
}

// Type 4 is Group 4; type 2 the segmented Group 3 two-dimensional coding (not modified
// Huffman); any other type one-dimensional runs, with EOLs for type 3.
FaxCoding coding_for_type(int32_t type) {
  switch (type) {
    case 4: return FaxCoding::kG4;
    case 2: return FaxCoding::kG3TwoDSegmented;
    case 3: return FaxCoding::kG3OneD;
    default: return FaxCoding::kOneDPlain;
  }
}

}  // namespace

}  // namespace imgkit

extern "C" IMG_API int IMG_decompress_fax(int fd, int32_t width, int32_t height, int32_t type,
                                          int32_t fill_order) try {
  using namespace imgkit;
  if (width < 1 || static_cast<uint32_t>(width) > kFaxMaxWidth || height < 0) return kErrBadHeader;
  FaxParams params;
  params.coding = coding_for_type(type);
  params.width = static_cast<uint32_t>(width);
  params.rows = static_cast<uint32_t>(height);
  params.lsb_first = fill_order == 2;
  params.first_segment = 0;  // segmented input starts at its first marker

  DamageScope damage;
  int handle = slot_alloc();
  if (handle < 0) return handle;
  DibBuilder builder;
  builder.handle = handle;
  builder.reduction = settings().decode_reduction;
  int r = run_contained([&] { return read_raw_fax(params, dib_builder_line, &builder, dib_builder_header, fd); });
  tracked_free_all();
  if (r >= 0 && !builder.header_seen) r = kErrBadHeader;
  if (r < 0) {
    slot_free(handle);
    return r;
  }
  slot_unlock_dib(slot_get(handle));
  return handle;
} IMG_CATCH_ALL
