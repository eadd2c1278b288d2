// imgkit info: the header fields of one page of each file, as text or JSON.
#include <cstdio>

#include "cli.h"
#include "file_report.h"
#include "image_header.h"
#include "image_source.h"
#include "imgkit.h"

namespace cli {

namespace {

// open_report has already filled in the path and either the type or an error. After a header
// failure the type stays in the record, while has_image is set only once the header has been read.
FileReport info_report(const std::string& file, long page) {
  ImageSource source;
  FileReport r = open_report(file, &source);
  if (r.error) return r;
  IMG_BITMAPINFOHEADER header{};
  int code = source.header(page, &header);
  if (code < 0) {
    r.error = code;
    r.error_text = source.explain(code);
    return r;
  }
  r.has_image = true;
  r.width = header.biWidth;
  r.height = header.biHeight;
  r.bits = header.biBitCount;
  r.x_dpi = header.biXPelsPerMeter;  // the library's headers carry dots per inch here
  r.y_dpi = header.biYPelsPerMeter;
  // A count of 0 or a negative code becomes 1, because the header just read shows that there is an
  // image.
  int pages = source.pages();
  r.pages = pages > 0 ? pages : 1;
  return r;
}

}  // namespace

int cmd_info(const Args& args) {
  std::vector<std::string> files;
  long page = 0;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page") {
      if (i + 1 == args.size() || !parse_int(args[i + 1], &page) || page < 0 || page > 0xFFFF)
        return usage_error("--page needs a page number from 0 to 65535");
      ++i;
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage_error("info: unknown option '" + args[i] + "'");
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return usage_error("info needs a FILE");
  bool failed = false;
  for (size_t n = 0; n < files.size(); ++n) {
    FileReport r = info_report(files[n], page);
    // One bad file does not stop the others; it is remembered for the exit status.
    failed = failed || r.error;
    if (json) {
      // Failures go to standard output too in this mode, so there is one record per input file.
      std::printf("%s\n", report_json(r).c_str());
    } else if (r.error) {
      std::fprintf(stderr, "imgkit: %s: %s\n", r.path.c_str(), r.error_text.c_str());
    } else {
      // The heading appears when several files were named, and a blank line comes before it except
      // for the first file.
      if (files.size() > 1) std::printf("%sfile: %s\n", n ? "\n" : "", r.path.c_str());
      std::printf("width: %d\nheight: %d\nbits per pixel: %d\nresolution: %d x %d dpi\ntype: %s\n", r.width,
                  r.height, r.bits, r.x_dpi, r.y_dpi, type_label(r.type).c_str());
      if (r.pages > 1) std::printf("pages: %d\n", r.pages);
    }
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace cli
