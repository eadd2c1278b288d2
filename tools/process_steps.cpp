/*
 * Turns the processing options into a list of steps, then applies that list to a decoded image.
 * Parsing appends in command-line order and running keeps it, so rotating before resizing differs
 * from the reverse. Ranges are checked while parsing, before an image is touched, and the run
 * relies on that when it narrows values to 32 bits.
 */
#include "process_steps.h"

#include <cstdint>

#include "imgkit.h"

namespace cli {

namespace {

// "800x600" gives 800 and 600; "800x" fails, as parse_int refuses the empty half. The upper limit
// keeps the later casts to int32_t exact.
bool parse_size(const std::string& text, long* w, long* h) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parse_int(text.substr(0, x), w) && parse_int(text.substr(x + 1), h) && *w > 0 && *h > 0 &&
         *w <= INT32_MAX && *h <= INT32_MAX;
}

// A filter number from 1 to 9, or nine weights "k0,k1,...,k8" for filter 0.
bool parse_filter(const std::string& text, ProcessStep* step) {
  // Without a comma it is a filter number; a plain "0" is refused, since filter 0 needs its
  // weights.
  if (text.find(',') == std::string::npos) return parse_int(text, &step->a) && step->a >= 1 && step->a <= 9;
  step->a = 0;
  size_t start = 0;
  for (int i = 0; i < 9; ++i) {
    size_t end = text.find(',', start);
    // A comma must follow each of the first eight weights and none the ninth. With eight weights
    // the text ends at i = 7, with ten a comma is found at i = 8, and both are refused.
    if ((end == std::string::npos) != (i == 8)) return false;
    long w;
    if (!parse_int(text.substr(start, end == std::string::npos ? std::string::npos : end - start), &w) || w < -128 ||
        w > 127)
      return false;
    // The range test above makes this cast exact.
    step->weights[static_cast<size_t>(i)] = static_cast<int8_t>(w);
    start = end + 1;
  }
  return true;
}

}  // namespace

// Tries the argument at *i. NotMine leaves *i and the list as they were, so another parser can try
// it; Taken leaves *i on the last argument used, and the caller steps past it.
OptionResult parse_process_option(const Args& args, size_t* i, ProcessSteps* steps, std::string* error) {
  const std::string& a = args[*i];
  using Kind = ProcessStep::Kind;
  if (a == "--interp") {
    // Changes the step just added, so it works only directly after a resize; a second --interp
    // fails, as the kind is no longer Resize.
    if (steps->empty() || steps->back().kind != Kind::Resize) {
      *error = "--interp must follow --resize";
      return OptionResult::Bad;
    }
    steps->back().kind = Kind::ResizeInterpolated;
    return OptionResult::Taken;
  }
  if (a == "--invert") {
    steps->push_back(ProcessStep{Kind::Invert});
    return OptionResult::Taken;
  }
  if (a != "--rotate" && a != "--flip" && a != "--resize" && a != "--sharpen" && a != "--filter")
    return OptionResult::NotMine;
  if (*i + 1 == args.size()) {
    *error = a + " needs a value";
    return OptionResult::Bad;
  }
  // Moves *i onto the value, which the check above has shown to exist.
  const std::string& v = args[++*i];
  ProcessStep step{};
  bool ok;
  if (a == "--rotate") {
    step.kind = Kind::Rotate;
    ok = parse_int(v, &step.a) && (step.a == 90 || step.a == 180 || step.a == 270);
  } else if (a == "--flip") {
    step.kind = Kind::Flip;
    // The axis is kept as its character code; a longer or empty value becomes 0 and fails the next
    // test.
    step.a = v.size() == 1 ? v[0] : 0;
    ok = step.a == 'x' || step.a == 'y';
  } else if (a == "--resize") {
    step.kind = Kind::Resize;
    ok = parse_size(v, &step.a, &step.b);
  } else if (a == "--sharpen") {
    step.kind = Kind::Sharpen;
    ok = parse_int(v, &step.a) && step.a >= INT32_MIN && step.a <= INT32_MAX;
  } else {
    step.kind = Kind::Filter;
    ok = parse_filter(v, &step);
  }
  if (!ok) {
    *error = "bad value '" + v + "' for " + a;
    return OptionResult::Bad;
  }
  // Added only once valid, so a bad value leaves the list unchanged.
  steps->push_back(step);
  return OptionResult::Taken;
}

int run_process_steps(int handle, const ProcessSteps& steps) {
  using Kind = ProcessStep::Kind;
  for (const ProcessStep& s : steps) {
    int32_t a = static_cast<int32_t>(s.a), b = static_cast<int32_t>(s.b);
    int r = 0;
    switch (s.kind) {
      case Kind::Rotate: r = IMG_rotate_bitmap(handle, a); break;
      case Kind::Flip: r = s.a == 'x' ? IMG_flip_bitmapx(handle) : IMG_flip_bitmapy(handle); break;
      case Kind::Resize: r = IMG_resize_bitmap(handle, a, b); break;
      case Kind::ResizeInterpolated: r = IMG_resize_bitmap_interp(handle, a, b); break;
      case Kind::Invert: r = IMG_invert_bitmap(handle); break;
      case Kind::Sharpen: r = IMG_sharpen_bitmap(handle, a); break;
      case Kind::Filter: r = IMG_process_bitmap(handle, a, s.weights.data()); break;
    }
    // Stops at the first failure, with earlier steps already applied; the handle still belongs to
    // the caller, who must delete it.
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace cli
