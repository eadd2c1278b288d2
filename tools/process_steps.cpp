/*
 * Turns convert's processing options into a list of steps and runs that list on a decoded image.
 * parse_process_option checks each value fully before it appends a step, so run_process_steps can
 * convert the numbers without testing them again. Sizes are worked out only at run time, because
 * they depend on the image as the earlier steps left it. A failing step stops the run, and refusal
 * puts its code into words.
 */
#include "process_steps.h"

#include <cstdint>

#include "imgkit.h"

namespace cli {

namespace {

// A filter number from 1 to 9, or nine weights "k0,k1,...,k8" for filter 0.
bool parse_filter(const std::string& text, ProcessStep* step) {
  if (text.find(',') == std::string::npos) return parse_int(text, &step->a) && step->a >= 1 && step->a <= 9;
  step->a = 0;
  size_t start = 0;
  for (int i = 0; i < 9; ++i) {
    size_t end = text.find(',', start);
    // The comma must be missing exactly at the ninth weight: "1,2,3" fails at i = 2, and a tenth
    // value fails at i = 8.
    if ((end == std::string::npos) != (i == 8)) return false;
    long w;
    if (!parse_int(text.substr(start, end == std::string::npos ? std::string::npos : end - start), &w) || w < -128 ||
        w > 127)
      return false;
    step->weights[static_cast<size_t>(i)] = static_cast<int8_t>(w);
    // After the ninth weight end is npos and this wraps to 0, but the loop is over by then.
    start = end + 1;
  }
  return true;
}

// The last return serves --filter, the one value-taking option not tested for above.
std::string accepted_values(const std::string& option) {
  if (option == "--rotate") return "90, 180 or 270";
  if (option == "--flip") return "x or y";
  if (option == "--resize") return kSizeForms;
  if (option == "--fit") return "WIDTHxHEIGHT";
  if (option == "--sharpen") return "a whole number (negative blurs)";
  return "a filter from 1 to 9, or nine weights k0,...,k8 from -128 to 127";
}

const char* step_name(ProcessStep::Kind kind) {
  using Kind = ProcessStep::Kind;
  switch (kind) {
    case Kind::Rotate: return "--rotate";
    case Kind::Flip: return "--flip";
    case Kind::Resize: return "--resize";
    case Kind::ResizeInterpolated: return "--resize --interp";
    case Kind::Invert: return "--invert";
    case Kind::Sharpen: return "--sharpen";
    case Kind::Filter: return "--filter";
  }
  return "";
}

// The filters refuse depths with the code for an unknown format or depth, which says nothing
// to someone who asked for a sharpen: what each takes, and how to get there.
std::string refusal(ProcessStep::Kind kind, int code, int bits) {
  using Kind = ProcessStep::Kind;
  const char* takes = nullptr;
  if (code == IMG_ERR_FORMAT && kind == Kind::Sharpen) takes = "a 24-bit image or a grey one of 4 or 8 bits";
  if (code == IMG_ERR_FORMAT && kind == Kind::ResizeInterpolated) takes = "a 24-bit image or a grey 8-bit one";
  if (code == IMG_ERR_DEPTH && kind == Kind::Filter) takes = "an image of 8 or 24 bits per pixel";
  // Other failures keep the library's own message.
  if (!takes) return describe_error(code);
  return std::string("needs ") + takes + ", and this one has " + std::to_string(bits) +
         " bits per pixel (--promote 24 first)";
}

}  // namespace

OptionResult parse_process_option(const Args& args, size_t* i, ProcessSteps* steps, std::string* error) {
  const std::string& a = args[*i];
  using Kind = ProcessStep::Kind;
  if (a == "--interp") {
    // --interp alters the step just appended, so nothing may stand between them. It also follows
    // --fit, which appends the same kind; a second --interp is refused, as the kind has already
    // changed.
    if (steps->empty() || steps->back().kind != Kind::Resize) {
      *error = "--interp must follow --resize";
      return OptionResult::Bad;
    }
    steps->back().kind = Kind::ResizeInterpolated;
    return OptionResult::Taken;
  }
  if (a == "--invert") {
    ProcessStep invert{};
    invert.kind = Kind::Invert;
    steps->push_back(invert);
    return OptionResult::Taken;
  }
  if (a != "--rotate" && a != "--flip" && a != "--resize" && a != "--fit" && a != "--sharpen" && a != "--filter")
    return OptionResult::NotMine;
  if (*i + 1 == args.size()) {
    *error = a + " needs a value";
    return OptionResult::Bad;
  }
  // *i is left on the value itself, not after it; --interp and --invert take none and do not move
  // it.
  const std::string& v = args[++*i];
  ProcessStep step{};
  bool ok;
  if (a == "--rotate") {
    step.kind = Kind::Rotate;
    ok = parse_int(v, &step.a) && (step.a == 90 || step.a == 180 || step.a == 270);
  } else if (a == "--flip") {
    step.kind = Kind::Flip;
    // Anything but a single character becomes 0 and fails the next test.
    step.a = v.size() == 1 ? v[0] : 0;
    ok = step.a == 'x' || step.a == 'y';
  } else if (a == "--resize" || a == "--fit") {
    step.kind = Kind::Resize;
    ok = parse_size_spec(v, a == "--fit", &step.size);
  } else if (a == "--sharpen") {
    step.kind = Kind::Sharpen;
    // run_process_steps narrows the amount to 32 bits, so larger numbers are refused here.
    ok = parse_int(v, &step.a) && step.a >= INT32_MIN && step.a <= INT32_MAX;
  } else {
    step.kind = Kind::Filter;
    ok = parse_filter(v, &step);
  }
  if (!ok) {
    *error = "bad value '" + v + "' for " + a + ": it takes " + accepted_values(a);
    return OptionResult::Bad;
  }
  steps->push_back(step);
  return OptionResult::Taken;
}

int run_process_steps(int handle, const ProcessSteps& steps, std::string* why) {
  using Kind = ProcessStep::Kind;
  for (const ProcessStep& s : steps) {
    int32_t a = static_cast<int32_t>(s.a);
    int32_t width = 0, height = 0, bits = 0;
    // Asked again before each step, since the one before may have changed the size or depth: after
    // a quarter turn of a 300x200 image, a resize starts from 200x300.
    int r = IMG_bitmap_info(handle, &width, &height, &bits);
    long w = width, h = height;
    if (r >= 0 && (s.kind == Kind::Resize || s.kind == Kind::ResizeInterpolated)) size_for(s.size, width, height, &w, &h);
    if (r >= 0) {
      switch (s.kind) {
        case Kind::Rotate: r = IMG_rotate_bitmap(handle, a); break;
        case Kind::Flip: r = s.a == 'x' ? IMG_flip_bitmapx(handle) : IMG_flip_bitmapy(handle); break;
        case Kind::Resize:
          // A resize to the present size is skipped and counts as done.
          if (w != width || h != height) r = IMG_resize_bitmap(handle, static_cast<int32_t>(w), static_cast<int32_t>(h));
          break;
        case Kind::ResizeInterpolated:
          if (w != width || h != height)
            r = IMG_resize_bitmap_interp(handle, static_cast<int32_t>(w), static_cast<int32_t>(h));
          break;
        case Kind::Invert: r = IMG_invert_bitmap(handle); break;
        case Kind::Sharpen: r = IMG_sharpen_bitmap(handle, a); break;
        case Kind::Filter: r = IMG_process_bitmap(handle, a, s.weights.data()); break;
      }
    }
    // Also reached when the image information could not be read. Steps already run are not undone.
    if (r < 0) {
      *why = std::string(step_name(s.kind)) + ": " + refusal(s.kind, r, bits);
      return r;
    }
  }
  return 0;
}

}  // namespace cli
