// imgkit type / imgkit pages: one line per file, named when there are several.
#include <cstdio>

#include "cli.h"
#include "file_report.h"
#include "image_source.h"

namespace cli {

namespace {

struct ListOptions {
  std::vector<std::string> files;
  bool json = false;
};

// Returns 0, or the exit status of a usage error.
int parse_list(const char* command, const Args& args, bool json_allowed, ListOptions* o) {
  for (const std::string& a : args) {
    // With json_allowed false, "--json" falls through to the unknown option error. A lone "-" is
    // kept as a file name because of the size test.
    if (json_allowed && a == "--json") o->json = true;
    else if (a.size() > 1 && a[0] == '-') return usage_error(std::string(command) + ": unknown option '" + a + "'");
    else o->files.push_back(a);
  }
  if (o->files.empty()) return usage_error(std::string(command) + " needs a FILE");
  return 0;
}

// Prints the failure of one file: on standard error as text, or as its JSON record.
void print_failure(const FileReport& r, bool json) {
  // JSON failures go to standard output, so a reader finds one record per file there, in argument
  // order.
  if (json) std::printf("%s\n", report_json(r).c_str());
  else std::fprintf(stderr, "imgkit: %s: %s\n", r.path.c_str(), r.error_text.c_str());
}

}  // namespace

// Leaves the source open for the caller: cmd_pages goes on to ask the same object for its page
// count. Callers test error first, because type is filled in only on success.
FileReport open_report(const std::string& file, ImageSource* source) {
  FileReport r;
  r.path = file;
  if (std::string problem = source->open(file); !problem.empty()) {
    r.error = IMG_ERR_OPEN;
    r.error_text = problem;
    return r;
  }
  int code = source->type();
  if (code < 0) {
    r.error = code;
    r.error_text = source->explain(code);
    return r;
  }
  r.has_type = true;
  r.type = code;
  return r;
}

int cmd_type(const Args& args) {
  ListOptions o;
  if (int usage = parse_list("type", args, true, &o)) return usage;
  // One bad file does not stop the loop; the rest are still reported and the exit status tells of
  // the failure at the end.
  bool failed = false;
  for (const std::string& file : o.files) {
    ImageSource source;
    FileReport r = open_report(file, &source);
    if (r.error) {
      failed = true;
      print_failure(r, o.json);
    } else if (o.json) {
      std::printf("%s\n", report_json(r).c_str());
    } else {
      // The prefix depends on how many files were named, not how many succeeded: with two names
      // and one failure, the other line still carries its name.
      std::string name = o.files.size() > 1 ? file + ": " : "";
      std::printf("%s%s\n", name.c_str(), type_label(r.type).c_str());
    }
  }
  return failed ? kExitFailure : kExitOk;
}

int cmd_pages(const Args& args) {
  ListOptions o;
  if (int usage = parse_list("pages", args, true, &o)) return usage;
  bool failed = false;
  for (const std::string& file : o.files) {
    ImageSource source;
    FileReport r = open_report(file, &source);
    // A source that failed in open_report is not asked for pages; its error code stands in for the
    // count.
    int pages = r.error ? r.error : source.pages();
    // Only a failure of the page count itself gets its text here, so the explanation from
    // open_report is not overwritten.
    if (pages < 0 && !r.error) {
      r.error = pages;
      r.error_text = source.explain(pages);
    }
    if (r.error) {
      failed = true;
      print_failure(r, o.json);
      continue;
    }
    if (o.json) {
      r.pages = pages;
      std::printf("%s\n", report_json(r).c_str());
      continue;
    }
    std::string name = o.files.size() > 1 ? file + ": " : "";
    std::printf("%s%d\n", name.c_str(), pages);
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace cli
