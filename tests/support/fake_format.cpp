/*
 * Implements both ends of a small format so that tests can watch the pipelines from inside. A
 * Registration installs the two functions; fake_read then pushes a header and lines into
 * callbacks, while fake_write pulls lines through one and logs them. Tests steer and inspect them
 * through the globals reader and writer. Registration resets both, so switches must be set after
 * it is constructed.
 */
#include "support/fake_format.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/save.h"
#include "core/stream.h"

namespace fake {

ReaderBehaviour reader;
WriterLog writer;

namespace {

int fake_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  reader.last_start = start;
  reader.lines_delivered = 0;
  imgkit::StreamReader in(fd);
  uint8_t magic[4];
  in.read(magic, 4);
  int w = in.u16le(), h = in.u16le(), bits = in.u8();
  in.u8();
  if (!in.ok()) return imgkit::kErrRead;
  IMG_IMAGEHEADER hdr;
  std::memset(&hdr, 0, sizeof hdr);
  imgkit::header_init(&hdr.bmi, w, h, bits, 300, 300);
  in.read(hdr.palette, imgkit::palette_bytes(bits));
  if (!reader.skip_header) {
    int r = header(&hdr.bmi, user);
    if (r < 0) return r;
  }
  uint32_t stride = imgkit::row_size(w, bits);
  // All rows are read before any is delivered, which allows bottom-up order and makes a truncated
  // file fail before the first line callback.
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(stride));
  for (auto& row : rows) {
    if (!in.read(row.data(), stride)) return imgkit::kErrRead;
  }
  // One buffer is reused for every line, so a receiver that keeps only the pointer would see later
  // rows.
  std::vector<uint8_t> buffer(stride + 8);
  auto deliver = [&](int n) {
    std::memcpy(buffer.data(), rows[n].data(), stride);
    int bytes = reader.short_bytes >= 0 ? reader.short_bytes : static_cast<int>(stride);
    ++reader.lines_delivered;
    return line(buffer.data(), user, n, bytes);
  };
  // Lines -1 and h lie just outside the picture. Their 0xAB filling would show up if a receiver
  // stored them, and they are not counted in lines_delivered.
  if (reader.stray_lines) {
    std::vector<uint8_t> junk(stride + 8, 0xAB);
    int r = line(junk.data(), user, -1, static_cast<int>(stride));
    if (r < 0) return r;
    r = line(junk.data(), user, h, static_cast<int>(stride));
    if (r < 0) return r;
  }
  for (int i = 0; i < h; ++i) {
    int r = deliver(reader.bottom_up ? h - 1 - i : i);
    if (r < 0) return r;
  }
  return 1;  // readers may report success as 1
}

int fake_write(int fd, const IMG_BITMAPINFOHEADER* h, IMG_FETCH_CALLBACK fetch, void* ctx) {
  writer = WriterLog{};
  // The colour table is copied along with the header, as it follows directly in memory.
  std::memcpy(&writer.header, h, imgkit::kHeaderSize + imgkit::palette_size(h));
  uint32_t stride = imgkit::row_size(h->biWidth, h->biBitCount);
  for (int y = 0; y < h->biHeight; ++y) {
    std::vector<uint8_t> line(stride);
    int r = fetch(ctx, line.data(), y, static_cast<int>(stride));
    if (r < 0) return r;
    if (imgkit::stream_write(fd, line.data(), static_cast<int>(stride)) != static_cast<int>(stride))
      return imgkit::kErrWrite;
    // A line is logged only after it was fetched and written in full, so after an error the log
    // ends at the last good line.
    writer.lines.push_back(line);
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> make_file(int width, int height, int bits, const std::vector<uint8_t>& palette,
                               const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> f = {0xFF, 'W', 'P', 'C', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                            static_cast<uint8_t>(bits), 0};
  std::vector<uint8_t> pal(imgkit::palette_bytes(bits), 0);
  // A short palette leaves the remaining entries zero and a long one is cut; rows are treated the
  // same way below.
  if (!palette.empty()) std::memcpy(pal.data(), palette.data(), std::min(pal.size(), palette.size()));
  f.insert(f.end(), pal.begin(), pal.end());
  uint32_t stride = imgkit::row_size(width, bits);
  for (const auto& row : rows) {
    std::vector<uint8_t> r(stride, 0);
    if (!row.empty()) std::memcpy(r.data(), row.data(), std::min<size_t>(stride, row.size()));
    f.insert(f.end(), r.begin(), r.end());
  }
  return f;
}

Registration::Registration() {
  reader = ReaderBehaviour{};
  writer = WriterLog{};
  imgkit::reader_register("wpg", fake_read);
  imgkit::writer_register(IMG_TYPE_WPG, fake_write);
}

// Null entries take the fakes out again, so they do not outlive the test's scope.
Registration::~Registration() {
  imgkit::reader_register("wpg", nullptr);
  imgkit::writer_register(IMG_TYPE_WPG, nullptr);
}

}  // namespace fake
