/*
 * Keeps one damage record and one nesting depth per thread; notes land only while a scope is open,
 * and only the outermost scope clears the record.
 */
#include "core/damage.h"

#include <algorithm>

namespace imgkit {

namespace {

thread_local DecodeDamage t_record;
thread_local int t_depth = 0;

}  // namespace

void damage_note(const char* what, int64_t first_row, int64_t last_row) {
  if (t_depth == 0) return;
  DecodeDamage& d = t_record;
  if (d.passages++ == 0) d.what = what;
  // An unknown or reversed range still counts as a passage but leaves the rows alone.
  if (first_row < 0 || last_row < first_row) return;
  d.first_row = d.first_row < 0 ? first_row : std::min(d.first_row, first_row);
  d.last_row = std::max(d.last_row, last_row);
}

void damage_bad_row() {
  if (t_depth > 0) ++t_record.bad_rows;
}

const DecodeDamage& last_decode_damage() { return t_record; }

DamageScope::DamageScope() : outer_(t_depth++ == 0) {
  if (outer_) t_record = DecodeDamage{};
}

DamageScope::~DamageScope() { --t_depth; }

}  // namespace imgkit
