/*
 * Builds the one-line JSON object of a file report by appending a group of fields whenever the
 * report's flags or values say it was filled.
 */
#include "file_report.h"

#include <cstdio>

#include "core/format_table.h"

namespace cli {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Unsigned matters here: as negative chars, UTF-8 bytes above 0x7F would pass the < 0x20 test
  // and be escaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);  // other bytes pass as they are (names are usually UTF-8)
    }
  }
  return out + "\"";
}

std::string report_json(const FileReport& r) {
  std::string out = "{\"path\": " + json_string(r.path);
  if (r.has_type) {
    const char* name = imgkit::type_name(r.type);
    out += ", \"type\": " + std::to_string(r.type) + ", \"type_name\": " + json_string(name ? name : "");
  }
  if (r.has_image) {
    out += ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
           ", \"bits\": " + std::to_string(r.bits) + ", \"resolution\": [" + std::to_string(r.x_dpi) + ", " +
           std::to_string(r.y_dpi) + "]";
  }
  // A count of 0 means the pages were not counted, so the field is left out.
  if (r.pages > 0) out += ", \"pages\": " + std::to_string(r.pages);
  if (r.error) {
    out += ", \"error\": {\"code\": " + std::to_string(r.error) + ", \"text\": " + json_string(r.error_text) + "}";
  }
  return out + "}";
}

}  // namespace cli
