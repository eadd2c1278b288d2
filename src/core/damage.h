// What a decode passed over. Readers are lenient where files are commonly damaged (a JPEG cut
// short decodes mid-grey past the cut, fax data that end early leave white rows, a TIFF strip
// that fails is skipped): the result and its code stay what they are, and the reader notes here
// what it filled in, so that a program that must not take a damaged picture for a sound one
// can ask. The record belongs to the thread's current decode: every decode entry point opens a
// fresh one, and the last one closed stays readable until the next decode on that thread.
#pragma once

#include <cstdint>

namespace imgkit {

struct DecodeDamage {
  int passages = 0;   // places passed over; 0: the decode used all its data
  const char* what = nullptr;  // the first one, as a phrase ("the data end early")
  // The image rows (0 the top) that were filled in rather than decoded, over every passage;
  // -1 when no row is known.
  int64_t first_row = -1, last_row = -1;
  // Rows decoded from data that do not fit together (a fax row whose codes run past its width
  // or change colour out of order): kept as decoded, not filled, and not counted as passages.
  // Many of them mean the data were read the wrong way.
  int64_t bad_rows = 0;
};

// Records one passage over rows first..last of the image being decoded (nothing when no
// decode is open on this thread).
void damage_note(const char* what, int64_t first_row, int64_t last_row);

// Records one row decoded from data that do not fit together.
void damage_bad_row();

// The record of this thread's latest decode: the one open, or else the last one closed.
const DecodeDamage& last_decode_damage();

// Opens a fresh record for one decode; a decode started inside another (a reader that decodes
// an embedded image) adds to the outer record.
class DamageScope {
 public:
  DamageScope();
  ~DamageScope();
  DamageScope(const DamageScope&) = delete;
  DamageScope& operator=(const DamageScope&) = delete;

 private:
  bool outer_;
};

}  // namespace imgkit
