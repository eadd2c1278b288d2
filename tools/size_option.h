// Sizes as people write them for image tools: "600x400" exactly, "600x" or "x400" with the
// other side from the aspect ratio, "50%", and "600x400>" (or --fit) for the largest size that
// fits inside the box with the aspect ratio kept ('>' only ever shrinks).
#pragma once

#include <string>

namespace cli {

struct SizeSpec {
  long width = 0, height = 0;  // 0: from the aspect ratio
  long percent = 0;            // nonzero: both sides scaled by it
  bool fit = false;            // inside width x height, the aspect ratio kept
  bool shrink_only = false;    // an image that fits already is left as it is
  bool given() const { return width || height || percent; }
};

// The forms above; fit: the option always fits (--fit). False when the text is none of them.
bool parse_size_spec(const std::string& text, bool fit, SizeSpec* spec);
// What the forms are, for messages.
extern const char* const kSizeForms;

// The size an image of width x height gets (each side at least 1).
void size_for(const SizeSpec& spec, long width, long height, long* out_width, long* out_height);

}  // namespace cli
