/*
 * Answers every query about one input, a named file or standard input held in memory, through the
 * library's call for that kind. open has to come first, since it sets the name, the text flag and
 * the bytes that the const queries read. Header queries start a decode and break it off from a
 * callback, and a full decode also leaves the note that damage() returns. When a call fails,
 * explain detects the format again to turn the code into words.
 */
#include "image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli.h"
#include "core/damage.h"
#include "core/detect.h"
#include "core/format_rows.h"
#include "core/format_table.h"
#include "core/stream.h"
#include "image_header.h"
#include "imgkit_platform.h"

namespace cli {

namespace {

int header_only(IMG_BITMAPINFOHEADER* header, void* user) {
  *static_cast<IMG_BITMAPINFOHEADER*>(user) = *header;
  return IMG_ERR_NO_IMAGE;  // stops the decode once the header is known
}
// A line delivered in spite of header_only is refused with the same code, which the callers read
// as "header obtained".
int no_lines(uint8_t*, void*, int, int) { return IMG_ERR_NO_IMAGE; }

std::string read_all_stdin(std::vector<uint8_t>* bytes) {
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) break;
    // The library's memory calls take a 32-bit length; a larger size would be cut short by the
    // casts in the methods below.
    if (bytes->size() + static_cast<size_t>(n) > UINT32_MAX) return "standard input holds more than 4 GiB";
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  return "";
}

std::string format_name(int code) {
  const char* name = imgkit::type_name(code);
  return name ? name : "format " + std::to_string(code);
}

}  // namespace

std::string describe_damage(const imgkit::DecodeDamage& d, int32_t height) {
  if (d.passages == 0) return "";
  std::string text = d.what ? d.what : "data passed over";
  // A first row below 0 or past the image means no rows to name, so the text stands alone.
  if (d.first_row >= 0 && d.first_row < height) {
    // The last row is clipped to the image: rows 120 to 255 of a 240-line image read "rows
    // 120–239", counted from 0.
    int64_t last = std::min<int64_t>(d.last_row, height - 1);
    text += d.first_row == last ? " (row " + std::to_string(d.first_row) + " filled)"
                                : " (rows " + std::to_string(d.first_row) + "\u2013" + std::to_string(last) + " filled)";
  }
  return text;
}

int read_image_header(const std::string& file, long page, IMG_BITMAPINFOHEADER* header) {
  int fd = plat_file_open(file.c_str(), PLAT_OF_READ);
  if (fd < 0) return IMG_ERR_OPEN;
  int r = IMGLOW_decompress_bitmap(fd, 0, static_cast<int32_t>(page), no_lines, header, header_only);
  plat_file_close(fd);
  // This code is the callback's own refusal, so here it means the header was copied.
  if (r == IMG_ERR_NO_IMAGE) return 0;
  return r < 0 ? r : IMG_ERR_HEADER;  // success without a header is no answer
}

std::string ImageSource::open(const std::string& name, bool text_by_ending) {
  text_ = false;
  name_ = name;
  bytes_.clear();
  // A pipe cannot be read twice, so its data are kept whole for the queries to go over again.
  // text_ stays false, so standard input is never laid out as text.
  if (from_stdin()) return read_all_stdin(&bytes_);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) return std::strerror(errno);
  // Opening a directory read-only succeeds, so the open below would not catch it.
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // stat works without read permission; only an open shows that the file can be read. The
  // descriptor is not kept, as later queries open the file by name.
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  text_ = text_by_ending && ends_with_ignoring_case(name, ".txt");
  return "";
}

int ImageSource::type() const {
  if (text_) return IMG_TYPE_TEXT;
  int code = from_stdin() ? IMGLOW_get_filetype_mem_len(bytes_.data(), static_cast<uint32_t>(bytes_.size()))
                          : IMGLOW_get_filetype(name_.c_str());
  if (code != IMG_ERR_FORMAT) return code;
  // The type queries leave out formats the library reads without reporting them (IMT): the
  // tool names every format convert reads.
  int fd = from_stdin() ? imgkit::stream_open_memory(bytes_.data(), static_cast<uint32_t>(bytes_.size()))
                        : plat_file_open(name_.c_str(), PLAT_OF_READ);
  if (fd < 0) return code;
  imgkit::ScopedStream stream(fd);
  const imgkit::FormatRow* row = imgkit::detect_row(fd);
  // The second detection counts only for a row that is unreported and has a reader; otherwise the
  // first code stands.
  return row && !row->reported && imgkit::reader_for_row(row) ? row->code : code;
}

int ImageSource::pages() const {
  if (text_) {
    // The pages the text fills; one for a text without a line feed, which still has a page.
    int fd = plat_file_open(name_.c_str(), PLAT_OF_READ);
    if (fd < 0) return IMG_ERR_OPEN;
    imgkit::ScopedStream stream(fd);
    int n = imgkit::kTextFormat.count_pages(fd);
    return n < 0 ? n : std::max(n, 1);
  }
  if (from_stdin()) return IMGLOW_get_pages_mem_len(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  int code = type();  // a file of no known format holds no pages
  return code < 0 ? code : IMGLOW_get_pages(name_.c_str());
}

int ImageSource::header(long page, IMG_BITMAPINFOHEADER* header) const {
  if (text_) {
    // Text has no stored header, so the page is laid out in full and the header copied from its
    // bitmap. This also replaces the damage note.
    int handle = decode(page);
    if (handle < 0) return handle;
    int32_t w = 0, h = 0, bits = 0;
    int mem = IMG_bitmap_info(handle, &w, &h, &bits);
    if (mem > 0) {
      if (const void* dib = plat_global_lock(mem)) std::memcpy(header, dib, sizeof *header);
      plat_global_unlock(mem);
    }
    IMG_delete_bitmap(handle);
    return mem > 0 ? 0 : IMG_ERR_MEMORY;
  }
  // Some readers take any page number of a one-image file; a page past the last is -11 for all.
  if (page > 0) {
    int count = pages();
    // For a one-page file, page 1 stops here, since 1 >= 1. A negative count is passed over, and
    // the header decode below gives its own code.
    if (count >= 0 && page >= count) return IMG_ERR_PAGE;
  }
  if (!from_stdin()) return read_image_header(name_, page, header);
  int r = IMGLOW_decompress_bitmap_mem_len(bytes_.data(), static_cast<uint32_t>(bytes_.size()),
                                           static_cast<int32_t>(page), no_lines, header, header_only);
  if (r == IMG_ERR_NO_IMAGE) return 0;
  return r < 0 ? r : IMG_ERR_HEADER;
}

int ImageSource::decode(long page) const {
  // Stands as the result when the file cannot be opened.
  int handle = IMG_ERR_OPEN;
  if (text_) {
    handle = IMG_import_ascii(name_.c_str(), static_cast<int32_t>(page));
  } else if (from_stdin()) {
    handle = IMG_decompress_bitmap_mem_len(bytes_.data(), static_cast<uint32_t>(bytes_.size()),
                                           static_cast<int32_t>(page));
  } else if (int fd = plat_file_open(name_.c_str(), PLAT_OF_READ); fd >= 0) {
    handle = IMG_decompress_bitmap_fd(fd, 0, static_cast<int32_t>(page));
    plat_file_close(fd);
  }
  int32_t w = 0, h = 0, bits = 0;
  // The damage record is read straight after the decode it belongs to. A failed decode empties the
  // note, so none is left over from an earlier page.
  damage_ = handle >= 0 && IMG_bitmap_info(handle, &w, &h, &bits) >= 0 ? describe_damage(imgkit::last_decode_damage(), h) : "";
  return handle;
}

int ImageSource::open_stream() const {
  if (from_stdin()) return imgkit::stream_open_memory(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  return plat_file_open(name_.c_str(), PLAT_OF_READ);
}

std::string ImageSource::explain(int code) const {
  struct stat st {};
  bool empty = from_stdin() ? bytes_.empty() : stat(name_.c_str(), &st) == 0 && st.st_size == 0;
  // Emptiness is tested before the code, because it explains the failure whatever the code is.
  if (empty) return "empty file (" + std::to_string(code) + ")";
  if (code == IMG_ERR_FORMAT) {
    int type_code = type();
    const imgkit::FormatRow* row = type_code >= 0 ? imgkit::format_for_code(type_code) : nullptr;
    // Reached when the type is recognised although the decode gave the unknown-format code: the
    // row exists, but no reader answers to its extension.
    if (row && !imgkit::reader_for_extension(row->ext)) return format_name(row->code) + ": reading not supported";
    if (std::string reason = unread_reason(); !reason.empty()) return reason + " (not supported)";
  }
  return describe_error(code);
}

std::string ImageSource::unread_reason() const {
  int fd = from_stdin() ? imgkit::stream_open_memory(bytes_.data(), static_cast<uint32_t>(bytes_.size()))
                        : plat_file_open(name_.c_str(), PLAT_OF_READ);
  if (fd < 0) return "";
  imgkit::ScopedStream stream(fd);
  char text[128];
  return imgkit::unread_reason(fd, text, sizeof text) ? text : "";
}

std::string unwritable_reason(int save_code) {
  // The order matters: first a code no format has, then one that is a type but not for saving,
  // then a save code without a writer. The later messages name the format.
  if (!imgkit::type_variant(save_code)) return "no format has save code " + std::to_string(save_code);
  if (!imgkit::save_code_known(save_code)) return format_name(save_code) + ": not a save code";
  if (!imgkit::writer_for_code(save_code)) return format_name(save_code) + ": writing not supported";
  return "";
}

}  // namespace cli
