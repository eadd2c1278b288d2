/*
 * Captures what a decode delivers, so that tests can compare it afterwards. The decode entry gets
 * two callbacks and one LineRecord as their shared user pointer: the header callback sizes the row
 * table, and each line is then filed both by arrival and by line number.
 */
#include "support/line_recorder.h"

#include <cstring>

namespace testsupport {

namespace {

// 1 bit gives 8 bytes, 8 bits give 1024, and 0 or 24 bits give none.
uint32_t palette_bytes(const IMG_BITMAPINFOHEADER* h) {
  return h->biBitCount >= 1 && h->biBitCount <= 8 ? 4u << h->biBitCount : 0;
}

}  // namespace

bool LineRecord::in_order() const {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] != static_cast<int>(i)) return false;
  }
  return true;
}

int record_header(IMG_BITMAPINFOHEADER* header, void* record) {
  auto* r = static_cast<LineRecord*>(record);
  r->header_seen = true;
  // One copy fills header and palette together, so the palette must follow the 40-byte header
  // directly on both sides.
  std::memcpy(&r->header, header, 40 + palette_bytes(header));
  if (r->header_result) return r->header_result;
  r->rows.assign(header->biHeight > 0 ? static_cast<size_t>(header->biHeight) : 0, {});
  return 0;
}

int record_line(uint8_t* line, void* record, int number, int bytes) {
  auto* r = static_cast<LineRecord*>(record);
  // Tested before anything is stored, so a refused line leaves no trace; with fail_at_line 2, two
  // lines are on record.
  if (static_cast<int>(r->order.size()) == r->fail_at_line || number == r->fail_at_row) return r->fail_code;
  r->order.push_back(number);
  r->byte_counts.push_back(bytes);
  r->lines.emplace_back(line, line + (bytes > 0 ? bytes : 0));
  if (number < 0 || static_cast<size_t>(number) >= r->rows.size() || bytes < 0) {
    ++r->stray;
  } else {
    r->rows[static_cast<size_t>(number)].assign(line, line + bytes);
  }
  return 0;
}

void record_decode(const std::vector<uint8_t>& file, LineRecord* record, int page) {
  // An empty vector may return a null data(), so a real byte is passed with length 0.
  static const uint8_t kEmpty = 0;
  record->result = IMGLOW_decompress_bitmap_mem_len(file.empty() ? &kEmpty : file.data(),
                                                    static_cast<uint32_t>(file.size()), page, record_line,
                                                    record, record_header);
}

LineRecord record_decode(const std::vector<uint8_t>& file, int page) {
  LineRecord r;
  record_decode(file, &r, page);
  return r;
}

}  // namespace testsupport
