// The table of formats: lookups by type code and by extension, the detection order, and the
// readers and writers registered at run time (by tests, or by an embedder with a private
// format), which take precedence over the rows.
#pragma once

#include <span>

#include "core/format_row.h"

namespace imgkit {

std::span<const FormatRow* const> all_formats();
// The content tests in the order they run; order is behaviour.
std::span<const FormatRow* const> detection_order();

const FormatRow* format_for_code(int code);        // the row that holds the type code, or null
const FormatRow* format_for_extension(const char* ext);
const TypeVariant* type_variant(int code);         // or null

// The reader of a detected row (a registration under its extension first); null when none is
// built or for no row.
ReaderFn reader_for_row(const FormatRow* row);
// Readers by extension ("bmp", without the dot).
ReaderFn reader_for_extension(const char* ext);  // null when none is built
ReaderFn reader_register(const char* ext, ReaderFn read);  // null removes; returns the previous
bool reader_extension_known(const char* ext);    // a row exists (its reader may not be built)

// Writers by save code.
WriterFn writer_for_code(int code);              // null when none is built
WriterFn writer_register(int code, WriterFn write);  // listed among the save codes
bool save_code_known(int code);
bool save_code_appends(int code);
bool save_code_takes_quality(int code);          // its writer follows the compression quality
// Whether the save code's writer takes images of this bit count (true for registered writers,
// which say so themselves).
bool save_code_takes_depth(int code, int bits);
// What the save code's writer would say of the image's size before writing: 0 or its code.
int save_code_limits(int code, const IMG_BITMAPINFOHEADER* header);
int save_code_for_name(const char* file_name);   // by the file's ending, or -1

int type_code_for_extension(const char* ext);    // -7 when the extension has no reported code
const char* type_name(int code);                 // "TIFF, LZW"; null for unknown codes
int fold_auto_detect_code(int code);             // a variant's code -> its format's code

}  // namespace imgkit
