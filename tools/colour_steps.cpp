/*
 * Parses the colour options of a conversion, checks that they fit together and applies them to a
 * decoded bitmap. parse_colour_option judges each value alone, since --method may come before
 * --colors, so colour_steps_problem must run once the options have all been read. run_colour_steps
 * relies on both: it calls through the table entries it looks up without testing them for null.
 * Its steps work on the same handle, and the first failure ends the run with the earlier steps
 * still applied.
 */
#include "colour_steps.h"

#include "imgkit.h"

namespace cli {

namespace {

struct Method {
  const char* name;
  long colours;  // the --colors value it serves
  int (*run)(int handle);
};

// These four fix the depth and palette size so that the calls fit Method::run: 4 bits index 16
// colours, 8 bits index 256.
int octree_16(int handle) { return IMG_octree_color(handle, 4, nullptr, 16); }
int octree_256(int handle) { return IMG_octree_color(handle, 8, nullptr, 256); }
int nearest_16(int handle) { return IMG_octree_color_nearest(handle, 4, nullptr, 16); }
int nearest_256(int handle) { return IMG_octree_color_nearest(handle, 8, nullptr, 256); }

// Without --method the octree palette with nearest-colour mapping: 2 to 4 dB closer to the
// picture than the tree walk, and than the fixed palettes. --method octree alone is the walk.
const Method kNearest[] = {{"octree", 16, nearest_16}, {"octree", 256, nearest_256}};
const Method kMethods[] = {
    {"diffusion", 16, IMG_diffusion_color}, {"bayer", 16, IMG_bayer_color},
    {"octree", 16, octree_16},              {"octree", 256, octree_256},
    {"332", 256, IMG_mediancut_color},      {"popularity", 256, IMG_popularity_color},
};

// Any count but 16 yields the 256-colour entry, so the count must already be known to be 16 or
// 256.
const Method* nearest_octree(long colours) { return colours == 16 ? &kNearest[0] : &kNearest[1]; }

// An empty name matches the first entry with that colour count, so the table's order matters: 16
// gives diffusion, 256 gives octree. Null when nothing matches.
const Method* find_method(long colours, const std::string& name) {
  for (const Method& m : kMethods)
    if (m.colours == colours && (name.empty() || name == m.name)) return &m;
  return nullptr;
}

struct Mono {
  const char* name;
  int (*run)(int handle);
};
const Mono kMono[] = {{"bayer", IMG_bayer_mono}, {"halftone", IMG_halftone_mono}, {"diffusion", IMG_diffusion_mono}};

const Mono* find_mono(const std::string& name) {
  for (const Mono& m : kMono)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace

int parse_colour_option(const Args& args, size_t* i, ColourSteps* steps, std::string* error) {
  const std::string& a = args[*i];
  if (a == "--grey" || a == "--gray") {
    steps->grey = true;
    return 1;
  }
  if (a != "--mono" && a != "--colors" && a != "--colours" && a != "--method" && a != "--promote" && a != "--map")
    return 0;
  if (*i + 1 == args.size()) {
    *error = a + " needs a value";
    return -1;
  }
  // *i ends on the value itself: with the option at 3 and its value at 4, it becomes 4.
  const std::string& v = args[++*i];
  bool ok = true;
  if (a == "--mono") {
    ok = find_mono(v) != nullptr;
    steps->mono = v;
  } else if (a == "--method") {
    // Either colour count will do here, as --colors may not have been read yet: diffusion passes
    // even beside --colors 256, and colour_steps_problem turns that pair down.
    ok = find_method(16, v) || find_method(256, v);
    steps->method = v;
  } else if (a == "--map") {
    ok = v == "nearest" || v == "tree";
    steps->map = v;
  } else if (a == "--promote") {
    ok = parse_int(v, &steps->promote) && (steps->promote == 8 || steps->promote == 24);
  } else {
    ok = parse_int(v, &steps->colours) && (steps->colours == 16 || steps->colours == 256);
  }
  if (!ok) {
    const char* takes = a == "--mono"      ? "bayer, halftone or diffusion"
                        : a == "--method"  ? "diffusion, bayer or octree (16 colours), octree, 332 or popularity (256)"
                        : a == "--promote" ? "8 or 24"
                        : a == "--map"     ? "nearest or tree"
                                           : "16 or 256";
    *error = "bad value '" + v + "' for " + a + ": it takes " + takes;
    return -1;
  }
  return 1;
}

std::string colour_steps_problem(const ColourSteps& s) {
  if (!s.method.empty() && s.colours == 0) return "--method needs --colors";
  // The octree counts as chosen when it is named, or when --colors stands without a method.
  if (!s.map.empty() && s.method != "octree" && !(s.method.empty() && s.colours)) {
    return "--map goes with --colors and the octree method";
  }
  if (s.colours && !find_method(s.colours, s.method)) {
    return "--method " + s.method + " does not make " + std::to_string(s.colours) + " colours";
  }
  return "";
}

namespace {

int bits_of(int handle) {
  int32_t w = 0, h = 0, bits = 0;
  IMG_bitmap_info(handle, &w, &h, &bits);
  return bits;
}

}  // namespace

int run_colour_steps(int handle, const ColourSteps& s, std::string* why) {
  // The bit count is read at the moment of refusal, so it reflects the earlier steps: 24 if the
  // picture was widened first.
  auto refused = [&](const std::string& option, int r) {
    // The library's -7 from an operation means the picture's bit count, not its file.
    const std::string what = r == IMG_ERR_FORMAT ? "does not take this picture" : describe_error(r);
    *why = option + ": " + what + " (the image has " + std::to_string(bits_of(handle)) + " bits per pixel)";
    return r;
  };
  int r = 0;
  if (s.grey && (r = IMG_color_gray(handle)) < 0) return refused("--grey", r);
  if (s.colours) {
    // Without a method the nearest mapping applies unless --map says tree; with the octree named,
    // the tree walk applies unless --map says nearest.
    const bool nearest = s.method.empty() ? s.map != "tree" : s.method == "octree" && s.map == "nearest";
    // The name octree is spelled out because an empty one would find diffusion for 16 colours.
    const Method* m = nearest ? nearest_octree(s.colours) : find_method(s.colours, s.method.empty() ? "octree" : s.method);
    r = m->run(handle);
    // The octree and popularity reductions count colours of 24-bit (the octree also 8-bit)
    // pictures only. A picture of fewer bits already has few colours, and asking for 16 or 256
    // of them should give those colours back, not a refusal: widen it and reduce that.
    if (r == IMG_ERR_FORMAT && bits_of(handle) < 24 && (r = IMG_promote_24(handle)) >= 0) r = m->run(handle);
    if (r < 0) return refused("--colors " + std::to_string(s.colours), r);
  }
  if (!s.mono.empty() && (r = find_mono(s.mono)->run(handle)) < 0) return refused("--mono " + s.mono, r);
  if (s.promote == 8 && (r = IMG_promote_8(handle)) < 0) return refused("--promote 8", r);
  if (s.promote == 24 && (r = IMG_promote_24(handle)) < 0) return refused("--promote 24", r);
  return 0;
}

}  // namespace cli
