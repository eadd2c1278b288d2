/*
 * Checks output name patterns and expands them. Both passes read conversions through
 * read_conversion, so a pattern that parse_name_pattern accepts is split the same way by
 * expand_name.
 */
#include "name_pattern.h"

#include <cstdio>

namespace cli {

namespace {

// One conversion: its position after the '%', its kind ('s', 'd' or '%') and its width.
struct Conversion {
  char kind = 0;
  bool zero = false;
  int width = 0;
  size_t end = 0;  // just past it
};

bool read_conversion(const std::string& text, size_t at, Conversion* c) {
  size_t i = at;
  // For "03d" this sets zero, then width 3, kind 'd' and the end just past it.
  if (i < text.size() && text[i] == '0') c->zero = true, ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && c->width < 100) c->width = c->width * 10 + (text[i++] - '0');
  // Digits stop being taken once the width reaches 100, so it cannot overflow; anything above 20
  // is refused.
  if (i >= text.size() || c->width > 20) return false;
  c->kind = text[i];
  c->end = i + 1;
  if (c->kind == 's') return !c->zero;
  if (c->kind == '%') return !c->zero && c->width == 0;
  return c->kind == 'd';
}

}  // namespace

std::string parse_name_pattern(const std::string& text, NamePattern* pattern) {
  NamePattern p{text, false};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    Conversion c;
    if (!read_conversion(text, i + 1, &c)) return "'" + text + "': a name pattern takes %s, %d (as %03d) and %%";
    p.has_page |= c.kind == 'd';
    // The loop's own ++i then lands just past the conversion.
    i = c.end - 1;
  }
  *pattern = p;
  return "";
}

std::string expand_name(const NamePattern& pattern, const std::string& stem, int page) {
  const std::string& text = pattern.text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    Conversion c;
    if (text[i] != '%' || !read_conversion(text, i + 1, &c)) {
      out += text[i];
      continue;
    }
    if (c.kind == '%') {
      out += '%';
    } else if (c.kind == 's') {
      // Pads on the left: "%6s" puts three spaces before "cat". A longer stem is not cut.
      out += std::string(static_cast<size_t>(c.width) > stem.size() ? c.width - stem.size() : 0, ' ') + stem;
    } else {
      char number[32];
      std::snprintf(number, sizeof number, c.zero ? "%0*d" : "%*d", c.width, page);
      out += number;
    }
    i = c.end - 1;
  }
  return out;
}

}  // namespace cli
