#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "colour_steps.h"
#include "core/format_table.h"
#include "image_header.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "process_steps.h"

namespace cli {

namespace {

// Below this many pixels a conversion is over before a bar would be seen.
constexpr long long kProgressPixels = 4'000'000;
constexpr int kBarWidth = 40;

// The progress bar: the status callback counts lines of one phase (decode, then save).
struct Progress {
  const char* phase = "";
  long count = 0;
  int shown = -1;
};
Progress g_progress;

int show_progress(int32_t, int32_t total) {
  if (total <= 0) return 0;
  long n = ++g_progress.count;
  int percent = static_cast<int>(n >= total ? 100 : n * 100 / total);
  if (percent == g_progress.shown) return 0;
  g_progress.shown = percent;
  int filled = percent * kBarWidth / 100;
  std::fprintf(stderr, "\r%-7s [%.*s%*s] %3d%%", g_progress.phase, filled,
               "########################################", kBarWidth - filled, "", percent);
  std::fflush(stderr);
  return 0;
}

void start_phase(const char* phase) {
  g_progress = Progress{phase, 0, -1};
}

struct ConvertOptions {
  std::string input, output;
  long page = 0, code = -1, width = 0, height = 0, reduce = 0, quality = -1;
  bool append = false;  // add a page to an existing multi-page file instead of replacing it
  ColourSteps colour;
  ProcessSteps steps;
};

bool parse_size(const std::string& text, long* w, long* h) {
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parse_int(text.substr(0, x), w) && parse_int(text.substr(x + 1), h) && *w > 0 && *h > 0;
}

// Returns 0, or the exit status of a usage error.
int parse_options(const Args& args, ConvertOptions* o) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      files.push_back(a);
      continue;
    }
    if (a == "--append") {
      o->append = true;
      continue;
    }
    std::string step_error;
    OptionResult step = parse_process_option(args, &i, &o->steps, &step_error);
    if (step == OptionResult::Bad) return usage_error(step_error);
    if (step == OptionResult::Taken) continue;
    std::string colour_error;
    if (int taken = parse_colour_option(args, &i, &o->colour, &colour_error)) {
      if (taken < 0) return usage_error(colour_error);
      continue;
    }
    if (i + 1 == args.size()) return usage_error(a + " needs a value");
    const std::string& v = args[++i];
    bool ok = true;
    if (a == "--page") ok = parse_int(v, &o->page) && o->page >= 0 && o->page <= 0xFFFF;
    else if (a == "--code") ok = parse_int(v, &o->code) && o->code >= 0;
    else if (a == "--size") ok = parse_size(v, &o->width, &o->height);
    else if (a == "--reduce") ok = parse_int(v, &o->reduce) && (o->reduce == 1 || o->reduce == 4 || o->reduce == 8);
    else if (a == "--quality") ok = parse_int(v, &o->quality) && o->quality >= 0 && o->quality <= 100;
    else return usage_error("unknown option '" + a + "'");
    if (!ok) return usage_error("bad value '" + v + "' for " + a);
  }
  if (files.size() != 2) return usage_error("convert needs INPUT and OUTPUT");
  if (std::string problem = colour_steps_problem(o->colour); !problem.empty()) return usage_error(problem);
  o->input = files[0];
  o->output = files[1];
  return 0;
}

}  // namespace

// Saves beside the target and renames over it only when the save succeeded: an existing file
// is replaced whole (a multi-page format would otherwise take the image as a further page) and
// is never left half written.
int save_replacing(int handle, const std::string& output, int32_t code) {
  if (code < 0) code = imgkit::save_code_for_name(output.c_str());
  if (code < 0) return IMG_ERR_FORMAT;
  std::string temp = output + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return IMG_ERR_CREATE;
  close(fd);
  int r = IMG_save_bitmap(handle, temp.c_str(), code);
  if (r >= 0 && std::rename(temp.c_str(), output.c_str()) != 0) r = IMG_ERR_CREATE;
  if (r < 0) std::remove(temp.c_str());
  return r;
}

int cmd_convert(const Args& args) {
  ConvertOptions o;
  if (int usage = parse_options(args, &o)) return usage;

  IMG_BITMAPINFOHEADER header{};
  int r = read_image_header(o.input, o.page, &header);
  if (r < 0) return fail(o.input, r);
  bool progress = isatty(STDERR_FILENO) &&
                  static_cast<long long>(header.biWidth) * header.biHeight >= kProgressPixels;

  IMGLOW_set_decompsize(static_cast<int32_t>(o.width), static_cast<int32_t>(o.height));
  IMGLOW_set_decomp_reduction(static_cast<int32_t>(o.reduce));
  if (o.quality >= 0) IMGLOW_set_comp_quality(static_cast<int32_t>(o.quality));
  IMG_set_statusbar(0, progress ? show_progress : nullptr, progress ? 1 : 0);

  int fd = plat_file_open(o.input.c_str(), PLAT_OF_READ);
  if (fd < 0) return fail(o.input, IMG_ERR_OPEN);
  start_phase("decode");
  int handle = IMG_decompress_bitmap_fd(fd, 0, static_cast<int32_t>(o.page));
  plat_file_close(fd);
  if (handle < 0) {
    if (progress) std::fputc('\n', stderr);
    return fail(o.input, handle);
  }
  start_phase("process");
  r = run_process_steps(handle, o.steps);
  if (r >= 0) {
    start_phase("colour");
    r = run_colour_steps(handle, o.colour);
  }
  if (r < 0) {
    IMG_delete_bitmap(handle);
    if (progress) std::fputc('\n', stderr);
    return fail(o.input, r);
  }
  start_phase("save");
  r = o.append ? IMG_save_bitmap(handle, o.output.c_str(), static_cast<int32_t>(o.code))
               : save_replacing(handle, o.output, static_cast<int32_t>(o.code));
  IMG_delete_bitmap(handle);
  if (progress) std::fputc('\n', stderr);
  if (r < 0) return fail(o.output, r);
  return kExitOk;
}

}  // namespace cli
