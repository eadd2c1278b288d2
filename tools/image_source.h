// An input named on the command line: a file, or "-" for standard input read into memory.
// Every query goes through here so that both kinds answer alike, and failures carry the
// reason a user can act on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/damage.h"
#include "imgkit.h"

namespace cli {

class ImageSource {
 public:
  // Checks that the file can be read (or reads standard input): "" or the system's reason. A
  // file named .txt is text, laid out as pages, whatever it begins with, unless text_by_ending
  // is false (a batch's files: a folder's notes are not pictures to convert).
  std::string open(const std::string& name, bool text_by_ending = true);
  const std::string& name() const { return name_; }
  bool from_stdin() const { return name_ == "-"; }

  int type() const;                      // type code, or a negative code
  int pages() const;                     // >= 1, or a negative code (-7 for unknown data)
  int header(long page, IMG_BITMAPINFOHEADER* header) const;  // 0, or a negative code
  int decode(long page) const;           // a handle, or a negative code
  // A stream over the input's bytes (the file, or standard input's as read), for a reader to
  // decode from: its designator (imgkit::stream_close it), or a negative code.
  int open_stream() const;
  // After decode: "" when the decode used all its data, else what it passed over and the rows
  // it filled in ("the JPEG data end early (rows 120–239 filled)").
  const std::string& damage() const { return damage_; }

  // What went wrong, for a code one of the calls above gave: the library's message, or
  // "PCX: reading not supported" for a format detected but not yet read.
  std::string explain(int code) const;

 private:
  // Why the format's reader refuses a sound file ("TIFF, compression 34712"), or "".
  std::string unread_reason() const;

  std::string name_;
  bool text_ = false;           // a .txt file: laid out as pages by the text import
  std::vector<uint8_t> bytes_;  // standard input's data
  mutable std::string damage_;  // of the latest decode
};

// What a decode passed over, as the damage() note says it; "" for a sound decode.
std::string describe_damage(const imgkit::DecodeDamage& damage, int32_t height);

// The reason a save code cannot be written ("PCX: writing not supported"), or "".
std::string unwritable_reason(int save_code);

}  // namespace cli
