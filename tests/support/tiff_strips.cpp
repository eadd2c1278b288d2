/*
 * Walks the first directory of a TIFF in either byte order and copies out its coded strips.
 * Entries are gathered by tag into a map, and the fields are then looked up there, with defaults
 * for absent ones. A read outside the file stops the walk and makes the result false.
 */
#include "support/tiff_strips.h"

#include <map>

#include "support/test_support.h"

namespace testsupport {

namespace {

// A read past the end gives 0 and clears ok for good, so callers can check it after several reads.
// The file bytes must outlive this reference to them.
struct Bytes {
  const std::vector<uint8_t>& b;
  bool big;
  bool ok = true;
  uint32_t u16(size_t at) {
    if (at + 2 > b.size()) return ok = false, 0;
    return big ? b[at] << 8 | b[at + 1] : b[at + 1] << 8 | b[at];
  }
  uint32_t u32(size_t at) {
    if (at + 4 > b.size()) return ok = false, 0;
    return big ? uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]
               : uint32_t{b[at + 3]} << 24 | b[at + 2] << 16 | b[at + 1] << 8 | b[at];
  }
};

}  // namespace

bool read_tiff_strips(const std::string& path, TiffStrips* out) {
  std::vector<uint8_t> file = read_file(path);
  if (file.size() < 8 || file[0] != file[1] || (file[0] != 'I' && file[0] != 'M')) return false;
  Bytes in{file, file[0] == 'M'};
  uint32_t ifd = in.u32(4);
  uint32_t count = in.u16(ifd);
  std::map<uint32_t, std::vector<uint32_t>> tags;
  for (uint32_t i = 0; i < count && in.ok; ++i) {
    size_t e = ifd + 2 + 12 * size_t{i};
    uint32_t tag = in.u16(e), type = in.u16(e + 2), n = in.u32(e + 4);
    if (type != 3 && type != 4) continue;  // the fields wanted here are SHORT or LONG
    size_t size = type == 3 ? 2 : 4;
    // Values that fit in 4 bytes sit in the entry itself, otherwise it holds their offset: two
    // SHORTs are inline, three (6 bytes) are not.
    size_t at = n * size <= 4 ? e + 8 : in.u32(e + 8);
    for (uint32_t k = 0; k < n && in.ok; ++k) {
      tags[tag].push_back(type == 3 ? in.u16(at + k * size) : in.u32(at + k * size));
    }
  }
  auto first = [&](uint32_t tag, uint32_t fallback) {
    auto it = tags.find(tag);
    return it == tags.end() || it->second.empty() ? fallback : it->second[0];
  };
  out->width = first(256, 0);
  out->length = first(257, 0);
  out->compression = first(259, 1);
  out->photometric = first(262, 0);
  out->fill_order = first(266, 1);
  out->rows_per_strip = first(278, 0xFFFFFFFEu);
  out->t4_options = first(292, 0);
  // Looking up a missing tag adds an empty list, which the check below refuses.
  const std::vector<uint32_t>& offsets = tags[273];
  const std::vector<uint32_t>& counts = tags[279];
  if (!in.ok || offsets.empty() || offsets.size() != counts.size()) return false;
  out->strips.clear();
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Added in 64 bits, so a large offset plus count cannot wrap past the check.
    if (uint64_t{offsets[i]} + counts[i] > file.size()) return false;
    out->strips.emplace_back(file.begin() + offsets[i], file.begin() + offsets[i] + counts[i]);
  }
  return true;
}

}  // namespace testsupport
