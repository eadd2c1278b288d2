// Geometric transforms of a bitmap handle: the pieces that the exported entries share.
#pragma once

#include <cstdint>

#include "core/dib_edit.h"

namespace imgkit {

// Writes the row's `width` pixels in reverse order (pixel i of dst is pixel width - 1 - i of
// src); src and dst must not overlap. 1- and 4-bit pixels are moved one by one, so widths
// that do not fill the last byte mirror exactly; the unused bits of that byte come out 0.
void reverse_row(const uint8_t* src, uint8_t* dst, int32_t width, int bits);

// Mirrors the DIB top to bottom in place: rows i and H - 1 - i change places, each also
// reversed left to right when reverse_pixels is set (a half turn). Reports before each row
// it stores; when the callback stops it, the rows already exchanged go back, so the DIB is as
// it was. 0, -1 (no row buffer), or the callback's value.
int mirror_rows_in_place(const DibRows& dib, bool reverse_pixels, const RowProgress& progress);

// How the transposition lays out the new DIB. New row j holds source column j and position p
// in it source row p (rows counted from the bottom), unless reversed.
struct TransposeLayout {
  bool reverse_rows = false;       // new row W - 1 - j holds source column j
  bool reverse_positions = false;  // position p holds source row H - 1 - p
};

// Source rows per call of transpose_positions: whole bytes of the new rows at every depth.
constexpr int32_t kTransposeGroup = 256;

// Fills positions [first, last) of every row of dst, which has the transposed size, each
// position from one source row. first is a multiple of kTransposeGroup; last is too, or the
// source height.
void transpose_positions(const DibRows& src, const DibRows& dst, int32_t first, int32_t last,
                         TransposeLayout layout);

}  // namespace imgkit
