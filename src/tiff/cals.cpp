// CALS raster, type 1: sixteen 128-byte records of keywords and values in text, then the page
// in Group 4, most significant bit first.
//
// Leniency, and why: CALS files come from many tools, whose records differ in spacing and in
// the width of their numbers. The size record is read where every writer we know puts it (the
// ninth record, its value at byte 9), blanks in its numbers are passed over and anything else
// but digits, a comma and blanks is refused; the values are capped before they are checked, so
// no digit string can wrap them.
#include <cstdio>
#include <cstring>

#include "coding/ccitt_encode.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kRecordSize = 128;
constexpr int kRecords = 16;
constexpr int64_t kDataOffset = kRecordSize * kRecords;
// The "rpelcnt" value: record 8, after its 9-character keyword.
constexpr int64_t kSizeValueOffset = 8 * kRecordSize + 9;
constexpr int kSizeValueBytes = 30;
// Far above any width or height the decoders take.
constexpr int64_t kNumberCap = 100'000'000;

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// "001728,002200": the width before the comma, the digits after it the height.
int parse_size(const uint8_t* v, int64_t* width, int64_t* height) {
  int i = 0;
  int64_t w = 0, h = 0;
  bool any = false;
  for (; i < kSizeValueBytes && v[i] != ','; ++i) {
    if (is_blank(v[i])) continue;
    if (!is_digit(v[i])) return kErrBadHeader;
    w = std::min(w * 10 + (v[i] - '0'), kNumberCap);
    any = true;
  }
  if (i == kSizeValueBytes || !any) return kErrBadHeader;  // no comma, or nothing before it
  ++i;
  while (i < kSizeValueBytes && is_blank(v[i])) ++i;
  int digits = 0;
  for (; i < kSizeValueBytes && is_digit(v[i]); ++i, ++digits) h = std::min(h * 10 + (v[i] - '0'), kNumberCap);
  // Digits up to the end of what was read: the number may go on.
  if (digits == 0 || i == kSizeValueBytes) return kErrBadHeader;
  *width = w;
  *height = h;
  return kOk;
}

}  // namespace

int cals_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t value[kSizeValueBytes];
  if (int r = fax_container_header(start, kSizeValueOffset, fd, value, sizeof value); r < 0) return r;
  FaxPage page;
  if (int r = parse_size(value, &page.width, &page.height); r < 0) return r;
  page.data_offset = int64_t{start} + kDataOffset;
  page.set_coding(false);
  return fax_container_read(page, line, user, header, fd);
}

// Save code 18. The records are those of a document without identifiers; the size record is
// written "%06d,%06d" like every CALS writer's.
int cals_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  if (h->biBitCount != 1) return kErrDepth;
  if (int r = ccitt_encode_limits(h)) return r;
  static const char* const kRecordText[kRecords] = {
      "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",  "srcgph: NONE",
      "doccls: NONE",   "rtype: 1",       "rorient: 090,270", nullptr,      "rdensty: 200",
      "notes: NONE",
  };
  uint8_t records[kDataOffset];
  std::memset(records, ' ', sizeof records);
  for (int i = 0; i < kRecords; ++i) {
    char text[kRecordSize + 1];
    int n = kRecordText[i] ? std::snprintf(text, sizeof text, "%s", kRecordText[i])
            : i == 8       ? std::snprintf(text, sizeof text, "rpelcnt: %06d,%06d", static_cast<int>(h->biWidth),
                                           static_cast<int>(h->biHeight))
                           : 0;
    std::memcpy(records + i * kRecordSize, text, static_cast<size_t>(n));
  }
  if (int r = fax_container_write_header(fd, records, sizeof records); r < 0) return r;
  return ccitt_encode_g4(fd, h, fetch, context, FaxBitOrder::kMsbFirst);
}

namespace {
bool is_cals(const Probe& p) { return p.is(0, "src", 3); }
constexpr TypeVariant kCalsVariants[] = {{IMG_TYPE_CALS, "CALS raster", true, cals_write, kDepth1, false, ccitt_encode_limits}};
}  // namespace

const FormatRow kCalsFormat{.code = IMG_TYPE_CALS, .ext = "cal", .probe = is_cals, .read = cals_read,
                            .variants = kCalsVariants};

}  // namespace imgkit
