// DCX: a page table (magic, then absolute offsets of complete PCX images, ended by 0) in front
// of the pages. The reader decodes one page, the counter counts them, the writer (save code 11)
// adds a page to an existing DCX file or starts a new one with a 100-entry table.
//
// Leniency and limits: the table ends at the first 0 entry or where the first page begins,
// whichever comes first, so a full table (ours holds 99 pages, other programs write 1024
// entries) is never read into page data. A page's 256-colour palette is the last 768 bytes of
// that page, up to where the next page starts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "core/stream.h"
#include "raster/pcx.h"

namespace imgkit {

namespace {

constexpr uint32_t kDcxMagic = 987654321;  // B1 68 DE 3A
constexpr uint32_t kWrittenEntries = 100;
constexpr uint32_t kWrittenHeaderBytes = 4 + 4 * kWrittenEntries;  // 404
constexpr size_t kCopyBlock = 4000;

// The page table as far as it can be trusted.
struct PageTable {
  std::vector<uint32_t> offsets;  // non-zero entries, in table order
};

// Reads the table at `base`: -3 for a wrong magic. Entries stop at a 0, at a short read, or
// where the first page (the lowest offset seen) begins.
int read_table(int fd, uint32_t base, size_t wanted, PageTable* t) {
  uint8_t b[4];
  if (stream_seek(fd, static_cast<int32_t>(base), 0) < 0 || stream_read_full(fd, b, 4) != 4) return kErrBadHeader;
  if (load_u32le(b) != kDcxMagic) return kErrBadHeader;
  uint64_t table_end = UINT64_MAX;
  uint64_t at = uint64_t{base} + 4;
  while (t->offsets.size() < wanted && at + 4 <= table_end) {
    if (stream_read_full(fd, b, 4) != 4) break;
    uint32_t offset = load_u32le(b);
    if (offset == 0) break;
    t->offsets.push_back(offset);
    if (offset < table_end) table_end = offset;
    at += 4;
  }
  return kOk;
}

int dcx_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint32_t base = start_is_page(start) ? 0 : start;
  size_t page = static_cast<size_t>(start_page(start));
  PageTable t;
  // One entry more than the page: the next page's start bounds this one.
  if (int r = read_table(fd, base, page + 2, &t); r < 0) return r;
  if (page >= t.offsets.size()) return kErrPage;
  uint32_t offset = t.offsets[page];
  int64_t end = -1;
  if (page + 1 < t.offsets.size() && t.offsets[page + 1] > offset) end = t.offsets[page + 1];
  return pcx_read_at(offset, end, line, user, header, fd);
}

int dcx_page_count(int fd) {
  PageTable t;
  if (read_table(fd, 0, SIZE_MAX, &t) < 0) return 1;
  return t.offsets.empty() ? 1 : static_cast<int>(t.offsets.size());
}

// The temporary file that holds the new page until it is copied in; closed and removed on
// every path.
struct TempPage {
  char path[kTempPathSize] = {};
  int fd = -1;
  TempPage() { fd = temp_file_open(path, sizeof path, 0); }
  ~TempPage() {
    if (fd >= 0) stream_close(fd);
    temp_file_remove(path);
  }
};

int copy_page(int from, int to) {
  std::vector<uint8_t> block(kCopyBlock);
  if (stream_seek(from, 0, 0) != 0) return kErrRead;
  for (;;) {
    int n = stream_read_full(from, block.data(), static_cast<int>(block.size()));
    if (n > 0 && stream_write(to, block.data(), n) != n) return kErrWrite;
    if (n < static_cast<int>(block.size())) return kOk;
  }
}

int dcx_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* context) {
  TempPage temp;
  if (temp.fd < 0) return kErrCreate;
  if (int r = pcx_write(temp.fd, h, fetch, context); r < 0) return r;

  int32_t here = stream_seek(fd, 0, 1);
  if (here < 0) here = 0;
  uint8_t magic[4];
  int got = stream_read_full(fd, magic, 4);
  if (got < 4 || load_u32le(magic) != kDcxMagic) {
    // A new file: a zeroed table, its first entry pointing just past it.
    uint8_t fresh[kWrittenHeaderBytes] = {};
    store_u32le(fresh, kDcxMagic);
    store_u32le(fresh + 4, kWrittenHeaderBytes);
    if (stream_seek(fd, 0, 0) != 0 || stream_write(fd, fresh, sizeof fresh) != static_cast<int>(sizeof fresh)) {
      return kErrWrite;
    }
    return copy_page(temp.fd, fd);
  }
  // The table the file has, however long: entries up to the first 0 or the first page. The
  // first free entry needs room for the 0 that must follow it before the first page begins.
  uint64_t first_page = UINT64_MAX;
  uint64_t entry_at = uint64_t(here) + 4;
  for (;;) {
    if (entry_at + 8 > first_page) return kErrWrite;  // the table is full
    uint8_t b[4];
    if (stream_read_full(fd, b, 4) != 4) return kErrWrite;
    uint32_t offset = load_u32le(b);
    if (offset == 0) break;
    first_page = std::min<uint64_t>(first_page, offset);
    entry_at += 4;
  }
  // The page first, the entry that points at it last: a failure leaves the table as it was
  // and the file cut back to its old length.
  const int32_t old_end = stream_length(fd);
  if (old_end <= 0 || entry_at > INT32_MAX) return kErrWrite;
  int r = stream_seek(fd, old_end, 0) == old_end ? copy_page(temp.fd, fd) : kErrWrite;
  if (r == kOk) {
    uint8_t entry[4];
    store_u32le(entry, static_cast<uint32_t>(old_end));
    if (stream_seek(fd, static_cast<int32_t>(entry_at), 0) != static_cast<int32_t>(entry_at) ||
        stream_write(fd, entry, 4) != 4) {
      r = kErrWrite;
    }
  }
  if (r != kOk) stream_truncate(fd, old_end);
  return r;
}

bool is_dcx(const Probe& p) { return p.is(0, "\xB1\x68\xDE\x3A", 4); }

constexpr TypeVariant kDcxVariants[] = {{11, "DCX", true, dcx_write, kAnyDepth, true, pcx_write_limits}};

}  // namespace

const FormatRow kDcxFormat{
    .code = 11,
    .ext = "dcx",
    .probe = is_dcx,
    .read = dcx_read,
    .count_pages = dcx_page_count,
    .variants = kDcxVariants,
};

}  // namespace imgkit
