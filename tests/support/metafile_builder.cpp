/*
 * Builds metafiles by appending little-endian fields to byte vectors. A bare bitmap becomes the
 * tail of a bitmap record, and the file functions join finished records behind their headers.
 * Length fields are computed from content already built, so a record has to be complete before it
 * is wrapped or added to a file. Nothing is kept between calls.
 */
#include "support/metafile_builder.h"

#include <algorithm>

namespace metafile {

// Higher bits are dropped: 0x12345 is stored as the bytes 45 23.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

Bytes dib_bytes(const Dib& d) {
  Bytes b;
  put32(b, d.header_size);
  put32(b, static_cast<uint32_t>(d.width));
  put32(b, static_cast<uint32_t>(d.height));
  put16(b, 1);
  put16(b, static_cast<uint32_t>(d.bits));
  put32(b, d.compression);
  put32(b, static_cast<uint32_t>(d.data.size()));
  put32(b, 0);
  put32(b, 0);
  // Written as given, while the palette below goes out in full, so a test can make the two
  // disagree.
  put32(b, d.colours_used);
  put32(b, 0);
  for (uint32_t c : d.palette) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    b.push_back(0);
  }
  b.insert(b.end(), d.data.begin(), d.data.end());
  return b;
}

// Input of 14 bytes or fewer gives an empty result, as the start iterator would otherwise pass the
// end.
Bytes dib_of_bmp(const Bytes& bmp) { return bmp.size() > 14 ? Bytes(bmp.begin() + 14, bmp.end()) : Bytes(); }

Bytes bmp_of_dib(const Bytes& dib, uint32_t palette_entries) {
  Bytes b = {'B', 'M'};
  put32(b, static_cast<uint32_t>(14 + dib.size()));
  put32(b, 0);
  // Offset of the pixels, which assumes a 40-byte bitmap header: 256 entries give 1078.
  put32(b, 14 + 40 + 4 * palette_entries);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

Bytes wmf_record(int function, const Bytes& params) {
  Bytes b;
  // The size counts its own 4 bytes and the function's 2, rounded up to whole words. Three
  // parameter bytes give (6 + 3 + 1) / 2 = 5 words, and the padding below brings the record to
  // those 10 bytes.
  put32(b, static_cast<uint32_t>((6 + params.size() + 1) / 2));
  put16(b, static_cast<uint32_t>(function));
  b.insert(b.end(), params.begin(), params.end());
  if (b.size() & 1) b.push_back(0);
  return b;
}

Bytes wmf_bitmap_record(int function, const Bytes& dib, int width, int height) {
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  Bytes p;
  // Metafile records list parameters in the reverse order of the GDI call, hence height before
  // width and y before x.
  auto words = [&p](std::initializer_list<uint32_t> v) {
    for (uint32_t x : v) put16(p, x);
  };
  switch (function) {
    case 0x0940:  // DIB bit-block transfer: operation, source y, x, height, width, destination y, x
    case 0x0922:
      put32(p, 0x00CC0020);
      words({0, 0, h, w, 0, 0});
      break;
    case 0x0D33:  // set DIB to device: usage, scan count, start scan, source y, x, height, width, y, x
      words({0, h, 0, 0, 0, h, w, 0, 0});
      break;
    case 0x0F43:  // stretch DIB: operation, usage, source height, width, y, x, destination ...
      put32(p, 0x00CC0020);
      words({0, h, w, 0, 0, h, w, 0, 0});
      break;
    case 0x0B41:  // DIB stretch bit-block transfer: operation, source height, width, y, x, ...
      put32(p, 0x00CC0020);
      words({h, w, 0, 0, h, w, 0, 0});
      break;
    // Any other function number gets the bitmap with no parameters before it.
    default: break;
  }
  p.insert(p.end(), dib.begin(), dib.end());
  return wmf_record(function, p);
}

Bytes wmf_file(const std::vector<Bytes>& records, bool placeable, int width, int height, bool end) {
  Bytes body;
  // The end record is 3 words long, so starting here covers it without a comparison.
  uint32_t largest = 3;
  for (const Bytes& r : records) {
    body.insert(body.end(), r.begin(), r.end());
    // Takes the size the record declares in its first four bytes, not its real length, so an
    // altered size field carries through to the file header.
    if (r.size() >= 4) largest = std::max<uint32_t>(largest, r[0] | r[1] << 8 | r[2] << 16 | uint32_t{r[3]} << 24);
  }
  if (end) {
    Bytes end_record = wmf_record(0, {});
    body.insert(body.end(), end_record.begin(), end_record.end());
  }
  Bytes b;
  if (placeable) {
    const uint16_t words[10] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                96, 0, 0};
    // The checksum is the XOR of the ten words before it; a 100 x 50 box gives 0x5727.
    uint16_t sum = 0;
    for (uint16_t w : words) {
      put16(b, w);
      sum ^= w;
    }
    put16(b, sum);
  }
  put16(b, 1);
  put16(b, 9);
  put16(b, 0x0300);
  // Counted in words from this 18-byte header on, leaving out the placeable one: a file with just
  // the end record gives (18 + 6) / 2 = 12.
  put32(b, static_cast<uint32_t>((18 + body.size()) / 2));
  put16(b, 0);
  put32(b, largest);
  put16(b, 0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes wmf_with_bitmap(int function, const Bytes& dib, int width, int height, bool end) {
  auto two = [](uint32_t a, uint32_t b) {
    Bytes p;
    put16(p, a);
    put16(p, b);
    return p;
  };
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // The window origin and extent come before the bitmap, and the extent equals both the placeable
  // box and the drawn size, which keeps the scale at 1:1.
  return wmf_file({wmf_record(0x020B, two(0, 0)), wmf_record(0x020C, two(h, w)), wmf_record(0x0103, {1, 0}),
                   wmf_bitmap_record(function, dib, width, height)},
                  true, width, height, end);
}

Bytes wpg_record(int type, const Bytes& data, Length form) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  // kAuto left in place means the one-byte form. A length of 255 needs the word form because 0xFF
  // is the escape byte, and 0x8000 needs the long form because the top bit marks it; a forced
  // kWord therefore needs data shorter than 0x8000 bytes.
  if (form == Length::kAuto) form = n < 0xFF ? Length::kAuto : n < 0x8000 ? Length::kWord : Length::kLong;
  Bytes b = {static_cast<uint8_t>(type)};
  if (form == Length::kAuto) {
    b.push_back(static_cast<uint8_t>(n));
  } else if (form == Length::kWord) {
    b.push_back(0xFF);
    put16(b, n);
  } else {
    b.push_back(0xFF);
    // High part first, though each word is little-endian: length 0x12345 becomes FF 01 80 45 23.
    put16(b, 0x8000 | n >> 16);
    put16(b, n & 0xFFFF);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes wpg_colour_map(int first, const std::vector<uint32_t>& rgb) {
  Bytes d;
  put16(d, static_cast<uint32_t>(first));
  put16(d, static_cast<uint32_t>(rgb.size()));
  for (uint32_t c : rgb) {
    // Red comes first here, unlike the blue-first palette of dib_bytes.
    d.push_back(static_cast<uint8_t>(c >> 16));
    d.push_back(static_cast<uint8_t>(c >> 8));
    d.push_back(static_cast<uint8_t>(c));
  }
  // The word form is used even for short maps: 16 entries make 52 bytes, stored as FF 34 00.
  return wpg_record(0x0E, d, Length::kWord);
}

Bytes wpg_bitmap1(int width, int height, int depth, const Bytes& rows) {
  Bytes d;
  for (int v : {width, height, depth, 75, 75}) put16(d, static_cast<uint32_t>(v));
  d.insert(d.end(), rows.begin(), rows.end());
  return wpg_record(0x0B, d);
}

Bytes wpg_bitmap2(int width, int height, int depth, const Bytes& rows) {
  Bytes d;
  // The box is 4 units a pixel, which fits 300 dpi at WPG's 1200 units per inch: 100 pixels end at
  // 400.
  for (int v : {0, 0, 0, width * 4, height * 4, width, height, depth, 300, 300}) put16(d, static_cast<uint32_t>(v));
  d.insert(d.end(), rows.begin(), rows.end());
  return wpg_record(0x14, d, Length::kLong);
}

Bytes wpg_file(const std::vector<Bytes>& records, bool end) {
  // The 16 after the signature is the offset of the first record, directly behind this header.
  Bytes b = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0};
  Bytes start = wpg_record(0x0F, {1, 0, 0, 0, 0, 0});
  b.insert(b.end(), start.begin(), start.end());
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  if (end) b.insert(b.end(), {0x10, 0});
  return b;
}

}  // namespace metafile
