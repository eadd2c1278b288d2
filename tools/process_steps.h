// Processing options of `imgkit convert`: each names one operation on the decoded image, and
// they run in the order the command line gives them, after decoding and before saving.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "size_option.h"

namespace cli {

struct ProcessStep {
  enum class Kind { Rotate, Flip, Resize, ResizeInterpolated, Invert, Sharpen, Filter } kind;
  long a = 0, b = 0;  // angle; 'x' or 'y'; amount; filter number
  SizeSpec size;      // of a resize
  std::array<int8_t, 9> weights{};  // filter 0
};
using ProcessSteps = std::vector<ProcessStep>;

enum class OptionResult { NotMine, Taken, Bad };

// Looks at args[*i]; when it is a processing option, appends its step and moves *i past
// its value. Bad: *error says why.
OptionResult parse_process_option(const Args& args, size_t* i, ProcessSteps* steps, std::string* error);

// Runs the steps on the handle: 0, or the first step's negative result, with *why saying which
// step refused and, where the library's code does not, why.
int run_process_steps(int handle, const ProcessSteps& steps, std::string* why);

}  // namespace cli
