/*
 * Builds deterministic test images, writes them through the library's low-level save call, and
 * parses the resulting TIFF structure with code of its own. A TestDib from sample_image goes to
 * save, which hands the writer fetch_dib_row as its source of pixel rows, while picture_of turns
 * the same DIB into plain RGB for comparison. parse_tiff works on the file's bytes alone and
 * returns its directories in chain order, and Directory::value looks up single numbers in them.
 */
#include "tiff_write_fixtures.h"

#include <algorithm>
#include <cstring>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace tiffwrite {

TestDib sample_image(int width, int height, int bits, Palette palette) {
  TestDib dib(width, height, bits);
  int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours; ++i) {
    // Spreads the indices over 0 to 255: at 4 bits, index 5 gives 5 * 255 / 15 = 85.
    int v = colours == 2 ? i * 255 : i * 255 / (colours - 1);
    switch (palette) {
      case Palette::kColour:
        dib.set_palette(i, uint8_t(i * 199 + 101), uint8_t(i * 53 + 17), uint8_t(i * 7));
        if (bits == 1) dib.set_palette(i, uint8_t(v), uint8_t(v), uint8_t(v));
        break;
      case Palette::kGreyRamp: dib.set_palette(i, uint8_t(i), uint8_t(i), uint8_t(i)); break;
      case Palette::kGreyLevels: dib.set_palette(i, uint8_t(v / 2 + 60), uint8_t(v / 2 + 60), uint8_t(v / 2 + 60)); break;
      case Palette::kWhiteFirst: dib.set_palette(i, uint8_t(255 - v), uint8_t(255 - v), uint8_t(255 - v)); break;
    }
  }
  // The seed depends on size and depth only, so images that differ just in palette have identical
  // indices.
  unsigned seed = static_cast<unsigned>(width * 131 + height * 7 + bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t noise = seed >> 16;
      if (bits == 24) {
        // The mask matters at the right edge of wide images, where 254 + 3 = 257 wraps to 1.
        dib.set(x, y, testsupport::rgb((x * 255 / width + (noise & 3)) & 255, y * 255 / height, (x + y) & 255));
      } else {
        // Runs (flat stretches), ramps and a little noise.
        uint32_t v = (x / 9 + y / 5) % 3 == 0 ? 0 : (x / 2 + y) + (noise % 4 == 0 ? noise : 0);
        dib.set(x, y, v % static_cast<uint32_t>(colours));
      }
    }
  }
  return dib;
}

Picture picture_of(const TestDib& dib) {
  Picture p;
  p.width = dib.width();
  p.height = dib.height();
  p.channels = 3;
  for (int y = 0; y < dib.height(); ++y) {
    for (int x = 0; x < dib.width(); ++x) {
      uint32_t c = dib.colour(x, y);
      p.pixels.insert(p.pixels.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  }
  return p;
}

namespace {
// Rows of the DIB, top first, as the save pipeline's fetch hands them to a writer.
int fetch_dib_row(void* context, uint8_t* buffer, int line, int bytes) {
  auto* dib = static_cast<const TestDib*>(context);
  size_t stride = imgkit::row_size(dib->width(), dib->bits());
  std::memcpy(buffer, dib->pixels() + stride * static_cast<size_t>(dib->height() - 1 - line),
              std::min<size_t>(stride, static_cast<size_t>(bytes)));
  return 0;
}
}  // namespace

int save(const TestDib& dib, const std::string& path, int code) {
  // Straight to the writer, so that the palette stays as built (handles adopt 1-bit palettes
  // as black and white).
  int fd = plat_file_open(path.c_str(), PLAT_OF_READWRITE);
  if (fd < 0) fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  if (fd < 0) return IMG_ERR_CREATE;
  IMG_IMAGEHEADER header{};
  std::memcpy(&header, dib.bytes().data(), std::min<size_t>(sizeof header, dib.bytes().size()));
  int r = IMGLOW_save_bitmap(fd, &header.bmi, code, fetch_dib_row, const_cast<TestDib*>(&dib));
  plat_file_close(fd);
  return r;
}

// A missing tag, or an index past the decoded values, gives 0xFFFFFFFF, which a stored value of
// that size would also give.
uint32_t Directory::value(uint16_t tag, size_t i) const {
  auto it = fields.find(tag);
  if (it == fields.end() || i >= it->second.values.size()) return 0xFFFFFFFFu;
  return it->second.values[i];
}

namespace {
// Little-endian reads that give 0 past the end of the data.
uint32_t u16(const std::vector<uint8_t>& f, size_t at) { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : 0; }
uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  return at + 4 <= f.size() ? u16(f, at) | u16(f, at + 2) << 16 : 0;
}
}  // namespace

// Accepts only little-endian files with version 42. A directory or value that fails a bounds check
// discards the whole list, including directories already read.
std::vector<Directory> parse_tiff(const std::vector<uint8_t>& f) {
  std::vector<Directory> list;
  if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || u16(f, 2) != 42) return list;
  uint32_t offset = u32(f, 4);
  // The cap ends the walk when the directory offsets form a loop.
  while (offset != 0 && list.size() < 1000) {
    if (offset + 2 > f.size()) return {};
    Directory d;
    d.offset = offset;
    uint32_t n = u16(f, offset);
    // A directory takes a 2-byte count, 12 bytes per entry and a 4-byte next offset.
    if (offset + 6 + 12 * size_t{n} > f.size()) return {};
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = offset + 2 + 12 * size_t{i};
      Field field;
      uint16_t tag = static_cast<uint16_t>(u16(f, e));
      field.type = static_cast<uint16_t>(u16(f, e + 2));
      field.count = u32(f, e + 4);
      field.raw = u32(f, e + 8);
      size_t unit = field.type == 3 ? 2 : field.type == 4 ? 4 : field.type == 5 ? 8 : 1;
      size_t bytes = unit * field.count;
      // Up to 4 bytes sit in the entry itself: two type 3 values fit, but three need 6 bytes and
      // are found at the offset in raw.
      size_t at = bytes <= 4 ? e + 8 : field.raw;
      if (at + bytes > f.size()) return {};
      for (uint32_t k = 0; k < field.count; ++k) {
        if (field.type == 3) field.values.push_back(u16(f, at + 2 * k));
        if (field.type == 4) field.values.push_back(u32(f, at + 4 * k));
        // Each rational adds two values, numerator first, so the second one starts at index 2.
        if (field.type == 5) field.values.insert(field.values.end(), {u32(f, at + 8 * k), u32(f, at + 8 * k + 4)});
        if (field.type == 2) field.text.push_back(static_cast<char>(f[at + k]));
      }
      // A repeated tag appears twice in order, but fields keeps only its last entry.
      d.order.push_back(tag);
      d.fields[tag] = field;
    }
    d.next = u32(f, offset + 2 + 12 * size_t{n});
    offset = d.next;
    list.push_back(d);
  }
  return list;
}

}  // namespace tiffwrite
