// Output names from a pattern: "out/%s-%03d.png" gives out/photo-000.png for page 0 of
// photo.tif. %s is the input's name without its ending (with it under --keep-ext), %d the page
// number counted from 0 as --page counts, with printf's zero flag and width ("%03d"); "%%" is
// a percent sign.
#pragma once

#include <string>

namespace cli {

struct NamePattern {
  std::string text;
  bool has_page = false;  // a %d: every page gets a file of its own
};

// Checks the pattern: "" or what is wrong with it.
std::string parse_name_pattern(const std::string& text, NamePattern* pattern);
// The name for this input stem and page.
std::string expand_name(const NamePattern& pattern, const std::string& stem, int page);
// Whether the text is a pattern rather than a directory: it holds a '%'.
inline bool is_name_pattern(const std::string& text) { return text.find('%') != std::string::npos; }

}  // namespace cli
