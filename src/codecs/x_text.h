// The line reader and number reader of the X bitmap and pixmap readers, which parse C source
// text. A line is the text up to a line feed (carriage returns stay in it); the end of the
// stream ends the last line, with or without its line feed. A line grows with what it holds
// (pixmap rows of wide images run far past one read block), up to a bound that keeps a file
// without line feeds from taking all memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/byte_reader.h"

namespace imgkit {

constexpr size_t kMaxTextLine = size_t{64} << 20;

class TextLines {
 public:
  explicit TextLines(int fd) : in_(fd) {}
  bool seek(int64_t pos) { return in_.seek(pos); }

  // The next line, or false at the end of the stream (or for a line past the bound: too_long()).
  bool next(std::string_view* line) {
    line_.clear();
    int c = in_.next();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
      if (line_.size() == kMaxTextLine) {
        too_long_ = true;
        return false;
      }
      line_.push_back(static_cast<char>(c));
      c = in_.next();
    }
    *line = line_;
    return true;
  }
  bool too_long() const { return too_long_; }

 private:
  StreamReader in_;
  std::string line_;
  bool too_long_ = false;
};

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

inline void skip_blanks(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.remove_prefix(i);
}

// Spaces and tabs, then decimal digits (none: 0). The value stops growing at `cap` + 1, so a
// hostile run of digits cannot overflow; the caller refuses anything above the cap.
inline int64_t read_number(std::string_view& s, int64_t cap) {
  skip_blanks(s);
  int64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > cap) v = cap + 1;
  }
  s.remove_prefix(i);
  return v;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace imgkit
