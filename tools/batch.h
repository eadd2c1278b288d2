// Batches: many inputs (and directories, recursively) converted into an output directory,
// each input in a process of its own, N at a time.
#pragma once

#include <string>
#include <vector>

#include "convert_job.h"

namespace cli {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string out_dir;
  std::string ending;       // of the outputs, without the dot
  bool recursive = false;
  bool all_pages = false;
  long jobs = 1;  // at once
  ConvertSettings settings;
};

// Converts every input: exit status 0 when none failed.
int run_batch(const BatchOptions& options);

// Converts every page of one input, page p to NAME-00(p+1).EXT beside `output`; 0, or the
// number of pages that failed (each reported on standard error). Pages refused as damaged are
// counted in *damaged when it is given, else as failed.
int convert_all_pages(const ImageSource& input, const std::string& output, int save_code,
                      const ConvertSettings& settings, int* damaged = nullptr);

// Prints "imgkit: SUBJECT: MESSAGE" for a failed conversion.
void report_failure(const ConvertOutcome& outcome);

}  // namespace cli
