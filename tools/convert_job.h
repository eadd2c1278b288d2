// One conversion: one page of one input to one output file, the unit that both a single
// `imgkit convert` and every job of a batch run.
#pragma once

#include <string>

#include "colour_steps.h"
#include "process_steps.h"
#include "size_option.h"

namespace cli {

class ImageSource;
class SafeOutput;

struct ConvertSettings {
  long code = -1;  // save code; -1: from the output's ending
  SizeSpec size;  // --size: the decode size, from the image's own
  long reduce = 0, quality = -1;
  bool append = false;  // add a page to an existing multi-page file instead of replacing it
  bool page_bar = false;  // a progress bar of this conversion's lines on a terminal
  bool allow_damaged = false;  // write what a damaged file decodes to (with a note) instead of failing
  ColourSteps colour;
  ProcessSteps steps;
};

// ConvertOutcome::code of an input the library decoded only by filling in what it lacked.
constexpr int kDamaged = 1;

struct ConvertOutcome {
  int code = 0;             // 0, kDamaged, or the library's (or -2/-6 for the system's) negative code
  std::string subject;      // the file the message is about
  std::string message;
};

// The save code the output gets: settings.code, else the output's ending; -1 when neither
// names one.
int output_save_code(const ConvertSettings& settings, const std::string& output);
// Why the options cannot apply to this save code ("--quality applies to JPEG output only"), or "".
std::string options_problem(const ConvertSettings& settings, int save_code);

// target: the output already claimed (opened on it), or null to claim it here.
ConvertOutcome convert_page(const ImageSource& input, long page, const std::string& output, int save_code,
                            const ConvertSettings& settings, SafeOutput* target = nullptr);

// The whole input into one output: every page when the output's format holds pages (into a
// new file that appears complete or not at all, or added to an existing one with --append),
// else page 0 with a note that the other pages were left out and how to get them.
ConvertOutcome convert_input(const ImageSource& input, const std::string& output, int save_code,
                             const ConvertSettings& settings, SafeOutput* target = nullptr);

}  // namespace cli
