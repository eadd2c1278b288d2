/*
 * Turns the text of a size option into a SizeSpec, then applies that to an image's width and
 * height. Parsing works on a local spec and copies it out only on success, so a refused text
 * leaves the caller's spec untouched. A side of 0 means "not given" throughout, which is why a
 * typed 0 is refused.
 */
#include "size_option.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cli.h"

namespace cli {

const char* const kSizeForms = "WIDTHxHEIGHT, WIDTHx, xHEIGHT, N% or WIDTHxHEIGHT> (fit inside, only shrinking)";

namespace {

constexpr long kMaxSide = INT32_MAX;
constexpr long kMaxPercent = 100000;

// Empty text succeeds with 0, which is how "600x" leaves its height open.
bool parse_side(const std::string& text, long* side) {
  if (text.empty()) {
    *side = 0;
    return true;
  }
  return parse_int(text, side) && *side >= 1 && *side <= kMaxSide;
}

// The lower bound keeps a thin image from vanishing: 1000x2 at 10% becomes 100x1, not 100x0.
long rounded(double v) { return std::clamp<long>(std::lround(v), 1, kMaxSide); }

}  // namespace

bool parse_size_spec(const std::string& text, bool fit, SizeSpec* spec) {
  SizeSpec s;
  std::string t = text;
  if (!t.empty() && t.back() == '>') {
    s.fit = s.shrink_only = true;
    t.pop_back();
  }
  s.fit = s.fit || fit;
  if (!t.empty() && t.back() == '%') {
    // A percentage has no box to fit, so "50%>" is refused, as is "50%" with fit set.
    if (s.fit) return false;
    if (!parse_int(t.substr(0, t.size() - 1), &s.percent) || s.percent < 1 || s.percent > kMaxPercent) return false;
    *spec = s;
    return true;
  }
  const size_t x = t.find('x');
  if (x == std::string::npos || !parse_side(t.substr(0, x), &s.width) || !parse_side(t.substr(x + 1), &s.height))
    return false;
  // A bare "x" names no side at all.
  if (!s.width && !s.height) return false;
  if (s.fit && (!s.width || !s.height)) return false;  // a box has two sides
  *spec = s;
  return true;
}

void size_for(const SizeSpec& spec, long width, long height, long* out_width, long* out_height) {
  *out_width = width;
  *out_height = height;
  if (width < 1 || height < 1 || !spec.given()) return;
  if (spec.percent) {
    *out_width = rounded(width * (spec.percent / 100.0));
    *out_height = rounded(height * (spec.percent / 100.0));
  } else if (spec.fit) {
    if (spec.shrink_only && width <= spec.width && height <= spec.height) return;
    // The tighter side decides: 1200x600 into 600x400 has ratios 0.5 and 0.67, so it becomes
    // 600x300. A ratio above 1 enlarges, unless shrink_only returned above.
    const double scale = std::min(static_cast<double>(spec.width) / width, static_cast<double>(spec.height) / height);
    *out_width = std::min(spec.width, rounded(width * scale));
    *out_height = std::min(spec.height, rounded(height * scale));
  } else if (!spec.height) {
    *out_width = spec.width;
    *out_height = rounded(static_cast<double>(height) * spec.width / width);
  } else if (!spec.width) {
    *out_height = spec.height;
    *out_width = rounded(static_cast<double>(width) * spec.height / height);
  } else {
    *out_width = spec.width;
    *out_height = spec.height;
  }
}

}  // namespace cli
