// rgb.txt is not sorted (and begins with a "!" comment line in X11's copy): it is parsed and
// sorted once it is loaded, so that names are found by binary search.
#include "codecs/xpm_colours.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace imgkit {

namespace {

// Larger than any database X ships (X11's has about 780 lines), so a stray huge file cannot
// take unbounded memory.
constexpr size_t kMaxEntries = 20000;
constexpr size_t kMaxLine = 256;

std::vector<std::string> default_files() { return {"rgb.txt", "/etc/X11/rgb.txt", "/usr/share/X11/rgb.txt"}; }

struct ColourSettings {
  std::vector<std::string> files = default_files();
};
ColourSettings g_colours;

// X matches colour names ignoring case and spaces: "Light Grey" is "lightgrey".
std::string colour_key(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '\t') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

// "R G B name" with each level 0..255; false for comments and malformed lines.
bool parse_line(const char* line, int levels[3], std::string_view* name) {
  const char* p = line;
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > 255) return false;
    }
    levels[i] = v;
  }
  while (*p == ' ' || *p == '\t') ++p;
  std::string_view rest(p);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) {
    rest.remove_suffix(1);
  }
  if (rest.empty()) return false;
  *name = rest;
  return true;
}

}  // namespace

void xpm_set_colour_files(std::vector<std::string> paths) { g_colours.files = std::move(paths); }
void xpm_colour_files_reset() { g_colours.files = default_files(); }

void ColourNames::load() {
  entries_.clear();
  for (const std::string& path : g_colours.files) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char line[kMaxLine];
    while (entries_.size() < kMaxEntries && std::fgets(line, sizeof line, f)) {
      int levels[3];
      std::string_view name;
      if (!parse_line(line, levels, &name)) continue;
      entries_.push_back(Entry{colour_key(name), IMG_RGBQUAD{static_cast<uint8_t>(levels[2]), static_cast<uint8_t>(levels[1]),
                                                            static_cast<uint8_t>(levels[0]), 0}});
    }
    std::fclose(f);
    break;
  }
  // The first of equal names wins, as the file lists it.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

bool ColourNames::find(std::string_view name, IMG_RGBQUAD* colour) const {
  const std::string key = colour_key(name);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const std::string& k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return false;
  *colour = it->colour;
  return true;
}

}  // namespace imgkit
