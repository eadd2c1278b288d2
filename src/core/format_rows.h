// Every format's row, defined in the format's own source file.
#pragma once

#include "core/format_row.h"

namespace imgkit {

// A declaration here does not make a format usable: the lookups and detection see only rows listed
// in kFormats in format_table.cpp, whose order counts while the order here does not. The extern
// matters, since a const object at namespace scope is otherwise private to its source file.
extern const FormatRow kTiffFormat;      // 0 (and 7, 8, 9, 10, 16, 17, 40)
extern const FormatRow kBmpFormat;       // 1 (and 12)
extern const FormatRow kPcxFormat;       // 2
// Code 32 is a save-only variant and keeps its own auto-detect entry instead of sharing that of
// code 3.
extern const FormatRow kTargaFormat;     // 3 (and 32)
extern const FormatRow kGifFormat;       // 4
extern const FormatRow kWpgFormat;       // 5
extern const FormatRow kWmfFormat;       // 6
extern const FormatRow kDcxFormat;       // 11
extern const FormatRow kJpegFormat;      // 13
extern const FormatRow kEpsFormat;       // 14
extern const FormatRow kPictFormat;      // 15
extern const FormatRow kCalsFormat;      // 18
extern const FormatRow kLsdFormat;       // 19
extern const FormatRow kXbmFormat;       // 20
extern const FormatRow kMacPaintFormat;  // 21
extern const FormatRow kGx2Format;       // 22
extern const FormatRow kKfxFormat;       // 23
extern const FormatRow kIocaFormat;      // 24
extern const FormatRow kIconFormat;      // 25
extern const FormatRow kIffFormat;       // 26
extern const FormatRow kClipboardFormat; // 27
extern const FormatRow kGemFormat;       // 28
extern const FormatRow kBtrFormat;       // 29
extern const FormatRow kMspFormat;       // 30
extern const FormatRow kCutFormat;       // 31
// This row and the next have no content test, so detection cannot pick them.
extern const FormatRow kRawG3Format;     // 33
extern const FormatRow kRawG4Format;     // 34
extern const FormatRow kXpmFormat;       // 35
extern const FormatRow kXwdFormat;       // 36
extern const FormatRow kSunFormat;       // 37
extern const FormatRow kTextFormat;      // 38
extern const FormatRow kPhotoCdFormat;   // 39
extern const FormatRow kPsdFormat;       // 41
extern const FormatRow kImtFormat;       // 42
// The numbers skip 43 and 45, so a code is not a position in any list.
extern const FormatRow kPngFormat;       // 44
extern const FormatRow kPnmFormat;       // 46
extern const FormatRow kPamFormat;       // 47 (written only: PAM files read as 46)

}  // namespace imgkit
