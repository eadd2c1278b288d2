#include "process_steps.h"

#include "imgkit.h"

namespace cli {

namespace {

bool parse_size(const std::string& text, long* w, long* h) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parse_int(text.substr(0, x), w) && parse_int(text.substr(x + 1), h) && *w > 0 && *h > 0 &&
         *w <= INT32_MAX && *h <= INT32_MAX;
}

}  // namespace

OptionResult parse_process_option(const Args& args, size_t* i, ProcessSteps* steps, std::string* error) {
  const std::string& a = args[*i];
  using Kind = ProcessStep::Kind;
  if (a == "--interp") {
    if (steps->empty() || steps->back().kind != Kind::Resize) {
      *error = "--interp must follow --resize";
      return OptionResult::Bad;
    }
    steps->back().kind = Kind::ResizeInterpolated;
    return OptionResult::Taken;
  }
  if (a != "--rotate" && a != "--flip" && a != "--resize") return OptionResult::NotMine;
  if (*i + 1 == args.size()) {
    *error = a + " needs a value";
    return OptionResult::Bad;
  }
  const std::string& v = args[++*i];
  ProcessStep step{};
  bool ok;
  if (a == "--rotate") {
    step.kind = Kind::Rotate;
    ok = parse_int(v, &step.a) && (step.a == 90 || step.a == 180 || step.a == 270);
  } else if (a == "--flip") {
    step.kind = Kind::Flip;
    step.a = v.size() == 1 ? v[0] : 0;
    ok = step.a == 'x' || step.a == 'y';
  } else {
    step.kind = Kind::Resize;
    ok = parse_size(v, &step.a, &step.b);
  }
  if (!ok) {
    *error = "bad value '" + v + "' for " + a;
    return OptionResult::Bad;
  }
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
    }
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace cli
