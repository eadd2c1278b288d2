// The two TIFF services format detection needs before the TIFF reader: the subtype probe
// (the first directory's compression) and the directory counter behind the page query, both
// on the reader's own directory parsing.
#include <cstdio>

#include "core/errors.h"
#include "core/stream.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// A read of the file at the stream's position, for the directory services only.
bool start_read(int fd, TiffRead* r) {
  int32_t base = stream_seek(fd, 0, 1);
  if (base < 0) return false;
  r->fd = fd;
  r->base = base;
  r->take_text = false;
  return true;
}

}  // namespace

int tiff_subtype_probe(int fd) {
  TiffRead r;
  if (!start_read(fd, &r)) return kErrFormat;
  uint32_t first_ifd = 0;
  int rc = tiff_read_file_header(r, &first_ifd);
  if (rc < 0) return rc;
  rc = tiff_read_directories(r, first_ifd);
  if (rc < 0) return rc;
  const TiffCompression* c = tiff_compression(r.fields.compression);
  return c ? c->type : kErrFormat;
}

uint32_t tiff_unread_compression(int fd) {
  TiffRead r;
  uint8_t magic[4];
  if (!start_read(fd, &r) || stream_read_full(fd, magic, 4) != 4) return 0;
  const bool le = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 && (magic[2] == 42 || magic[2] == 43);
  const bool be = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
  uint32_t first_ifd = 0;
  if (!(le || be) || tiff_read_file_header(r, &first_ifd) < 0 || tiff_read_directories(r, first_ifd) < 0) return 0;
  return tiff_compression(r.fields.compression) ? 0 : r.fields.compression;
}

bool tiff_unread_reason(int fd, char* text, int size) {
  const uint32_t compression = tiff_unread_compression(fd);
  if (compression == 0) return false;
  std::snprintf(text, static_cast<size_t>(size), "compression %u", static_cast<unsigned>(compression));
  return true;
}

int tiff_page_count(int fd) {
  TiffRead r;
  uint32_t first_ifd = 0;
  if (!start_read(fd, &r) || tiff_read_file_header(r, &first_ifd) < 0) return 1;
  int pages = tiff_count_directories(r, first_ifd);
  return pages < 1 ? 1 : pages;
}

}  // namespace imgkit
