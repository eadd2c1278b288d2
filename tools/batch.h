// Batches: many inputs (and directories, recursively) converted into an output directory,
// each input in a process of its own, N at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert_job.h"
#include "name_pattern.h"

namespace cli {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string out_dir;
  bool use_pattern = false;  // -o held a name pattern instead of a directory
  NamePattern pattern;
  bool keep_ext = false;    // photo.pgm becomes photo.pgm.png, not photo.png
  std::string ending;       // of the outputs, without the dot
  bool recursive = false;
  bool all_pages = false;
  long jobs = 1;  // at once
  ConvertSettings settings;
};

// Converts every input: exit status 0 when none failed.
int run_batch(const BatchOptions& options);

// The name page p of a multi-page input gets beside `output` (NAME.EXT): NAME-00p.EXT, pages
// counted from 0 as --page counts them.
std::string page_file_name(const std::string& output, int page);

// Converts every page of one input, page p to name_of(p); 0, or the number of pages that
// failed (each reported on standard error). Pages refused as damaged are counted in *damaged
// when it is given, else as failed.
int convert_all_pages(const ImageSource& input, const std::function<std::string(int)>& name_of, int save_code,
                      const ConvertSettings& settings, int* damaged = nullptr);

// Prints "imgkit: SUBJECT: MESSAGE" for a failed conversion.
void report_failure(const ConvertOutcome& outcome);

}  // namespace cli
