// The text import's layout attributes and their 82-byte exchange record, read and written by
// offsets (the record is packed: its fields do not sit at their natural alignment).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

namespace imgkit {

struct TextAttributes {
  uint16_t horizontal_dpi = 200, vertical_dpi = 200;
  int32_t margins[4] = {1000, 750, 1000, 750};  // left, top, right, bottom, 1/1000 inch
  uint16_t tab_size = 4;
  uint32_t page_width = 8500, page_height = 11000;  // 1/1000 inch
  int32_t font_height = -1;  // cell height in pixels; negative: derived from the page
  uint16_t characters_per_line = 80, lines_per_page = 60;
  uint32_t bold = 0, italic = 0;
  char font_name[32] = "Courier New";
};

// Mask bits and offsets of the exchange record.
enum TextAttributeMask : uint32_t {
  kTextDpiX = 0x001, kTextDpiY = 0x002, kTextMargins = 0x004, kTextTab = 0x008, kTextPageWidth = 0x010,
  kTextPageHeight = 0x020, kTextFontHeight = 0x040, kTextCharacters = 0x080, kTextLines = 0x100,
  kTextBold = 0x200, kTextItalic = 0x400, kTextFontName = 0x800,
};
constexpr int kTextRecordSize = 82;

inline void text_attributes_store(const uint8_t* rec, TextAttributes* a) {
  const uint32_t mask = load_u32le(rec);
  if (mask & kTextDpiX) a->horizontal_dpi = load_u16le(rec + 4);
  if (mask & kTextDpiY) a->vertical_dpi = load_u16le(rec + 6);
  if (mask & kTextMargins) {
    for (int i = 0; i < 4; ++i) a->margins[i] = static_cast<int32_t>(load_u32le(rec + 8 + 4 * i));
  }
  if (mask & kTextTab) a->tab_size = load_u16le(rec + 24);
  if (mask & kTextPageWidth) a->page_width = load_u32le(rec + 26);
  if (mask & kTextPageHeight) a->page_height = load_u32le(rec + 30);
  if (mask & kTextFontHeight) a->font_height = static_cast<int32_t>(load_u32le(rec + 34));
  if (mask & kTextCharacters) a->characters_per_line = load_u16le(rec + 38);
  if (mask & kTextLines) a->lines_per_page = load_u16le(rec + 40);
  if (mask & kTextBold) a->bold = load_u32le(rec + 42);
  if (mask & kTextItalic) a->italic = load_u32le(rec + 46);
  if (mask & kTextFontName) {
    std::memcpy(a->font_name, rec + 50, sizeof a->font_name);
    a->font_name[sizeof a->font_name - 1] = '\0';
  }
}

inline void text_attributes_load(const TextAttributes& a, uint8_t* rec) {
  const uint32_t mask = load_u32le(rec);
  if (mask & kTextDpiX) store_u16le(rec + 4, a.horizontal_dpi);
  if (mask & kTextDpiY) store_u16le(rec + 6, a.vertical_dpi);
  if (mask & kTextMargins) {
    for (int i = 0; i < 4; ++i) store_u32le(rec + 8 + 4 * i, static_cast<uint32_t>(a.margins[i]));
  }
  if (mask & kTextTab) store_u16le(rec + 24, a.tab_size);
  if (mask & kTextPageWidth) store_u32le(rec + 26, a.page_width);
  if (mask & kTextPageHeight) store_u32le(rec + 30, a.page_height);
  if (mask & kTextFontHeight) store_u32le(rec + 34, static_cast<uint32_t>(a.font_height));
  if (mask & kTextCharacters) store_u16le(rec + 38, a.characters_per_line);
  if (mask & kTextLines) store_u16le(rec + 40, a.lines_per_page);
  if (mask & kTextBold) store_u32le(rec + 42, a.bold);
  if (mask & kTextItalic) store_u32le(rec + 46, a.italic);
  if (mask & kTextFontName) std::memcpy(rec + 50, a.font_name, sizeof a.font_name);
}

// The process-wide attributes (the defaults until changed; reset them by assigning {}).
TextAttributes& text_attributes();

// The page width in 1/1000 inch that the text from the stream's start needs; sets the
// characters-per-line attribute to its longest line.
int text_page_width(int fd);

}  // namespace imgkit
