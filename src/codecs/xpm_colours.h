// The colour-name database of X pixmaps: the platform's "rgb.txt" (red, green, blue and a name
// on each line), looked for in the current directory, then where X11 installs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imgkit.h"

namespace imgkit {

class ColourNames {
 public:
  // Loads the first database of the search list that opens; none found leaves it empty.
  void load();
  // The colour of a name, compared as X compares them (case and spaces aside); false when the
  // name is not in the database (or there is none).
  bool find(std::string_view name, IMG_RGBQUAD* colour) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string key;
    IMG_RGBQUAD colour;
  };
  std::vector<Entry> entries_;
};

// The files searched, in order. Tests replace the list (an empty list: no database) and put
// it back with xpm_colour_files_reset.
void xpm_set_colour_files(std::vector<std::string> paths);
void xpm_colour_files_reset();

}  // namespace imgkit
