// Colour options of `imgkit convert`: grey, black and white, fewer colours and promotion,
// run after decoding and before saving.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace cli {

struct ColourSteps {
  bool grey = false;
  std::string mono;    // bayer, halftone or diffusion; empty for none
  long colours = 0;    // 16 or 256; 0 for none
  std::string method;  // for --colors; empty for the default (the octree, mapped to the nearest colour)
  std::string map;     // for the octree: nearest or tree; empty for the method's default
  long promote = 0;    // 8 or 24; 0 for none
};

// Looks at args[*i]: 0 when it is not a colour option; 1 when it was taken (with *i moved
// past its value); -1 for a bad value, with *error saying why.
int parse_colour_option(const Args& args, size_t* i, ColourSteps* steps, std::string* error);
// Checks the combination once every option is read: "" or why it cannot run.
std::string colour_steps_problem(const ColourSteps& steps);

// Runs grey, then the colour reduction, then black and white, then promotion: 0, or the
// first negative result with *why naming the option that refused.
int run_colour_steps(int handle, const ColourSteps& steps, std::string* why);

}  // namespace cli
