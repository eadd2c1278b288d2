// One record per input for `type`, `pages` and `info`: the fields a user or a script asks of
// a file, gathered once and printed as text or as a JSON object.
#pragma once

#include <string>

namespace cli {

struct FileReport {
  std::string path;
  bool has_type = false;
  int type = 0;                 // type code
  int width = 0, height = 0, bits = 0, x_dpi = 0, y_dpi = 0;
  int pages = 0;
  bool has_image = false;       // the header fields are filled
  int error = 0;                // 0, or the code of what failed
  std::string error_text;       // its explanation
};

// Text with JSON's escapes, in quotes.
std::string json_string(const std::string& text);
// {"path": ..., "type": ..., ...} on one line; fields a failed file lacks are left out.
std::string report_json(const FileReport& r);

class ImageSource;
// Opens the file and finds its type; a failure is recorded in the report.
FileReport open_report(const std::string& file, ImageSource* source);

}  // namespace cli
