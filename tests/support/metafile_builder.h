// Windows metafiles and WordPerfect graphics built byte by byte for the metafile tests (no
// program here writes either format), and the bitmaps inside them.
#pragma once

#include <cstdint>
#include <vector>

namespace metafile {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);

// A bare device-independent bitmap: a 40-byte header (its size field as given), the palette
// (0xRRGGBB entries, stored blue, green, red, 0) and the data as given.
struct Dib {
  int width = 1, height = 1, bits = 8;
  uint32_t compression = 0, colours_used = 0, header_size = 40;
  std::vector<uint32_t> palette;
  Bytes data;
};
Bytes dib_bytes(const Dib& d);
// The bitmap of a BMP file (what follows its 14-byte file header).
Bytes dib_of_bmp(const Bytes& bmp);
// A BMP file holding a bare bitmap whose palette has `entries` entries.
Bytes bmp_of_dib(const Bytes& dib, uint32_t palette_entries);

// One record: size in words, function, parameters.
Bytes wmf_record(int function, const Bytes& params);
// A record of one of the bitmap-drawing functions with its parameters (a w x h bitmap drawn
// at the origin) and the bitmap.
Bytes wmf_bitmap_record(int function, const Bytes& dib, int width, int height);
// The metafile header and the records, behind a placeable header for a w x h box at 96 units
// per inch when placeable; an end record is added unless told otherwise.
Bytes wmf_file(const std::vector<Bytes>& records, bool placeable, int width, int height, bool end = true);
// A placeable metafile drawing one bitmap 1:1, as a renderer needs it.
Bytes wmf_with_bitmap(int function, const Bytes& dib, int width, int height, bool end = true);

// WPG records: a type and a length in the short (below 255), word (0xFF, 16 bits) or long
// (0xFF, high 15 bits | 0x8000, low 16 bits) form.
enum class Length { kAuto, kWord, kLong };
Bytes wpg_record(int type, const Bytes& data, Length form = Length::kAuto);
Bytes wpg_colour_map(int first, const std::vector<uint32_t>& rgb);
Bytes wpg_bitmap1(int width, int height, int depth, const Bytes& rows);
Bytes wpg_bitmap2(int width, int height, int depth, const Bytes& rows);
// The 16-byte header, a start record, the records and, unless told otherwise, an end record.
Bytes wpg_file(const std::vector<Bytes>& records, bool end = true);

}  // namespace metafile
