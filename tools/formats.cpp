/*
 * Links file endings, save codes and the format names shown in help, using the format table.
 * save_code_for_ending wraps its ending in a made-up file name and goes through
 * save_code_for_target, so aliases are honoured on both routes.
 */
#include "formats.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "core/format_table.h"

namespace cli {

namespace {

// Endings people use that the format table does not spell (for formats not yet written, whose
// rows carry no endings of their own): the ending each stands for.
struct EndingAlias {
  const char* ending;
  const char* same_as;
};
constexpr EndingAlias kEndingAliases[] = {
    {"ilbm", "iff"},
};

// Takes the ending without its dot. Case is ignored for aliases, and an unlisted ending comes back
// as typed.
std::string canonical_ending(const std::string& ending) {
  for (const EndingAlias& a : kEndingAliases) {
    if (strcasecmp(a.ending, ending.c_str()) == 0) return a.same_as;
  }
  return ending;
}

}  // namespace

std::string formats_help() {
  std::string readable;
  // The map sorts the list by code and keeps one name per code: a later variant with the same code
  // replaces the earlier one.
  std::map<int, std::string> writable;  // by save code
  for (const imgkit::FormatRow* row : imgkit::all_formats()) {
    if (row->variants.empty()) continue;
    if (row->ext && imgkit::reader_for_extension(row->ext)) {
      std::string name = row->variants[0].name;
      name = name.substr(0, name.find(','));  // "TIFF, uncompressed": the reader takes every variant it knows
      readable += (readable.empty() ? "" : ", ") + name + " (" + row->ext + ")";
    }
    for (const imgkit::TypeVariant& v : row->variants) {
      if (imgkit::writer_for_code(v.code)) writable[v.code] = std::string(v.name) + (row->ext ? " (." + std::string(row->ext) + ")" : "");
    }
  }
  std::string text = "readable formats, detected by content:\n  " + readable + "\nwritable formats, by save code (--code N):\n";
  for (const auto& [code, name] : writable) {
    char line[128];
    std::snprintf(line, sizeof line, "  %3d  %s\n", code, name.c_str());
    text += line;
  }
  return text;
}

int save_code_for_ending(const std::string& ending) {
  // Both ".tif" and "tif" become "x.tif"; "." alone leaves nothing and gives -1.
  std::string e = ending.rfind('.', 0) == 0 ? ending.substr(1) : ending;
  if (e.empty()) return -1;
  return save_code_for_target("x." + e);
}

int save_code_for_target(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory: in "a.b/file" the dot at 1 precedes the
  // slash at 3, so there is no ending.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ending = canonical_ending(name.substr(dot + 1));
    int code = imgkit::save_code_for_name(("x." + ending).c_str());
    if (code >= 0) return code;
  }
  // Reached without an ending or when the ending gave no code; the full name is then looked up.
  return imgkit::save_code_for_name(name.c_str());
}

std::string ending_for_save_code(int code) {
  const imgkit::FormatRow* row = imgkit::format_for_code(code);
  // The ending has no leading dot; "img" stands in when the code has no row or the row no ending.
  return row && row->ext ? row->ext : "img";
}

bool save_code_takes_quality(int code) { return imgkit::save_code_takes_quality(code); }

}  // namespace cli
