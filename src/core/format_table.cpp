// The list of format rows, the detection order, and the lookups every stage uses.
#include "core/format_table.h"

#include <cstring>
#include <strings.h>

#include "core/errors.h"
#include "core/format_rows.h"

namespace imgkit {

namespace {

// Every row, in the order detection runs their content tests: order is behaviour, and one list
// keeps a new format to one line here. Loose tests come late: PCX's single 0x0A byte, the
// metafile's byte 0 = 1 or byte 1 = 2 and IOCA's 'p' would claim unrelated data. Only PICT and
// MacPaint read the stream, PICT first. PNG's signature cannot be mistaken for anything else,
// so it goes first; PNM's "P", digit and white space right after it. Rows without a content
// test (raw fax streams, read only when named) close the list.
constexpr const FormatRow* kFormats[] = {
    &kPngFormat,   &kPnmFormat,
    &kTiffFormat,  &kGifFormat,      &kBmpFormat,    &kEpsFormat,   &kDcxFormat,     &kJpegFormat,
    &kWpgFormat,   &kCalsFormat,     &kKfxFormat,    &kImtFormat,   &kIffFormat,     &kGx2Format,
    &kLsdFormat,   &kPcxFormat,      &kIconFormat,   &kTargaFormat, &kWmfFormat,     &kIocaFormat,
    &kPhotoCdFormat, &kClipboardFormat, &kGemFormat, &kBtrFormat,   &kMspFormat,     &kXbmFormat,
    &kXpmFormat,   &kXwdFormat,      &kSunFormat,    &kCutFormat,   &kTextFormat,    &kPsdFormat,
    &kPictFormat,  &kMacPaintFormat,
    &kRawG3Format, &kRawG4Format,   &kPamFormat,
};

struct RegisteredReader {
  char ext[4];
  ReaderFn read;
};
struct RegisteredWriter {
  int code;
  WriterFn write;
};
// Run-time registrations: a handful at most (tests, an embedder's private format).
struct Registrations {
  RegisteredReader readers[8];
  RegisteredWriter writers[8];
};
Registrations g_registered;

const WriterFn* registered_writer(int code) {
  for (const RegisteredWriter& w : g_registered.writers) {
    if (w.write && w.code == code) return &w.write;
  }
  return nullptr;
}

}  // namespace

std::span<const FormatRow* const> all_formats() { return kFormats; }
std::span<const FormatRow* const> detection_order() { return kFormats; }

const FormatRow* format_for_code(int code) {
  for (const FormatRow* row : kFormats) {
    for (const TypeVariant& v : row->variants) {
      if (v.code == code) return row;
    }
  }
  return nullptr;
}

const TypeVariant* type_variant(int code) {
  for (const FormatRow* row : kFormats) {
    for (const TypeVariant& v : row->variants) {
      if (v.code == code) return &v;
    }
  }
  return nullptr;
}

const FormatRow* format_for_extension(const char* ext) {
  if (!ext || !*ext) return nullptr;
  for (const FormatRow* row : kFormats) {
    if (row->ext && strcasecmp(row->ext, ext) == 0) return row;
  }
  return nullptr;
}

ReaderFn reader_register(const char* ext, ReaderFn read) {
  for (RegisteredReader& r : g_registered.readers) {
    if (r.ext[0] && strcasecmp(r.ext, ext) == 0) {
      ReaderFn previous = r.read;
      r.read = read;
      if (!read) r.ext[0] = '\0';
      return previous;
    }
  }
  for (RegisteredReader& r : g_registered.readers) {
    if (!r.ext[0] && read && std::strlen(ext) < sizeof r.ext) {
      std::strcpy(r.ext, ext);
      r.read = read;
      break;
    }
  }
  return nullptr;
}

ReaderFn reader_for_extension(const char* ext) {
  if (ext && *ext) {
    for (const RegisteredReader& r : g_registered.readers) {
      if (r.ext[0] && strcasecmp(r.ext, ext) == 0) return r.read;
    }
  }
  const FormatRow* row = format_for_extension(ext);
  return row ? row->read : nullptr;
}

ReaderFn reader_for_row(const FormatRow* row) { return row ? reader_for_extension(row->ext) : nullptr; }

bool reader_extension_known(const char* ext) { return format_for_extension(ext) != nullptr; }

WriterFn writer_register(int code, WriterFn write) {
  for (RegisteredWriter& w : g_registered.writers) {
    if (w.write && w.code == code) {
      WriterFn previous = w.write;
      w.write = write;
      return previous;
    }
  }
  for (RegisteredWriter& w : g_registered.writers) {
    if (!w.write && write) {
      w = RegisteredWriter{code, write};
      break;
    }
  }
  return nullptr;
}

WriterFn writer_for_code(int code) {
  if (const WriterFn* w = registered_writer(code)) return *w;
  const TypeVariant* v = type_variant(code);
  return v && v->saveable ? v->write : nullptr;
}

bool save_code_known(int code) {
  const TypeVariant* v = type_variant(code);
  return v && v->saveable;
}

bool save_code_appends(int code) {
  const TypeVariant* v = type_variant(code);
  return v && v->saveable && v->appends;
}

bool save_code_takes_quality(int code) {
  const TypeVariant* v = type_variant(code);
  return v && v->saveable && v->takes_quality;
}

bool save_code_takes_depth(int code, int bits) {
  if (registered_writer(code)) return true;
  const TypeVariant* v = type_variant(code);
  return v && (v->depths & depth_bit(bits)) != 0;
}

int save_code_limits(int code, const IMG_BITMAPINFOHEADER* header) {
  if (registered_writer(code)) return 0;
  const TypeVariant* v = type_variant(code);
  return v && v->limits ? v->limits(header) : 0;
}

int save_code_for_name(const char* file_name) {
  if (!file_name) return -1;
  size_t n = std::strlen(file_name);
  if (n < 3) return -1;
  // Endings of their own come first: ".tiff" would otherwise end in "iff" (IFF/ILBM).
  const char* dot = std::strrchr(file_name, '.');
  if (dot) {
    for (const FormatRow* row : kFormats) {
      for (const char* e : row->endings) {
        if (strcasecmp(dot + 1, e) == 0 && save_code_known(row->code)) return row->code;
      }
    }
  }
  const char* ending = file_name + n - 3;
  for (const FormatRow* row : kFormats) {
    if (row->ext && strcasecmp(row->ext, ending) == 0 && save_code_known(row->code)) return row->code;
  }
  return -1;
}

int type_code_for_extension(const char* ext) {
  const FormatRow* row = format_for_extension(ext);
  return row && row->reported ? row->code : kErrFormat;
}

const char* type_name(int code) {
  const TypeVariant* v = type_variant(code);
  return v ? v->name : nullptr;
}

int fold_auto_detect_code(int code) {
  // Codes that detection tells apart by content (TIFF compressions, run-length bitmaps) share
  // their format's switch; a save-only variant such as 16-bit Targa keeps its own entry.
  const FormatRow* row = format_for_code(code);
  return row && row->subtype ? row->code : code;
}

}  // namespace imgkit
