#include <algorithm>
#include <cstdio>

#include "core/damage.h"

#include "cli.h"
#include "image_source.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace cli {

namespace {

struct FaxOptions {
  long width = 0;
  long height = 0;
  long type = 3;
  long fill_order = 2;  // least significant bit first: the fax line's order, and our writer's
  bool allow_damaged = false;
};

struct FaxFlag {
  const char* name;
  // A pointer to member lets one loop fill whichever field the row names; it requires the fields
  // to stay long.
  long FaxOptions::*field;
  long min, max;
  const char* allowed;  // for the message; null: the range says it
};

// Types: 3 Group 3 one-dimensional, 2 Group 3 two-dimensional in IOCA segments, 4 Group 4.
constexpr FaxFlag kFaxFlags[] = {
    {"--width", &FaxOptions::width, 1, 0x7FFFFFFF, nullptr},
    {"--height", &FaxOptions::height, 0, 0x7FFFFFFF, nullptr},
    {"--type", &FaxOptions::type, 2, 4, "3, 2 or 4"},
    {"--fill-order", &FaxOptions::fill_order, 1, 2, "1 or 2"},
};

}  // namespace

int cmd_fax(const Args& args) {
  std::vector<std::string> files;
  FaxOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const FaxFlag* flag = nullptr;
    for (const FaxFlag& f : kFaxFlags) {
      if (args[i] == f.name) flag = &f;
    }
    if (args[i] == "--allow-damaged") {
      options.allow_damaged = true;
      continue;
    }
    if (!flag) {
      if (args[i].rfind("--", 0) == 0) return usage_error("fax: unknown option '" + args[i] + "'");
      files.push_back(args[i]);
      continue;
    }
    long value = 0;
    if (i + 1 >= args.size() || !parse_int(args[i + 1], &value) || value < flag->min ||
        value > flag->max) {
      std::string want = flag->allowed ? flag->allowed : "a number from " + std::to_string(flag->min);
      return usage_error(std::string("fax: ") + flag->name + " needs " + want);
    }
    options.*(flag->field) = value;
    ++i;
  }
  if (files.size() != 2) return usage_error("fax needs INPUT and OUTPUT");
  if (options.width == 0) return usage_error("fax needs --width");

  if (std::string problem = ImageSource().open(files[0]); !problem.empty()) return fail_because(files[0], problem);
  int fd = plat_file_open(files[0].c_str(), PLAT_OF_READ);
  if (fd < 0) return fail(files[0], IMG_ERR_OPEN);
  int handle = IMG_decompress_fax(fd, static_cast<int32_t>(options.width),
                                  static_cast<int32_t>(options.height),
                                  static_cast<int32_t>(options.type),
                                  static_cast<int32_t>(options.fill_order));
  plat_file_close(fd);
  if (handle < 0) return fail(files[0], handle);
  // Rows the data did not reach are filled white, and rows whose codes do not fit the width are
  // kept as decoded: a few is a damaged stream, half the page or more is a stream read with the
  // wrong coding, bit order or width.
  const imgkit::DecodeDamage& damage = imgkit::last_decode_damage();
  int32_t w = 0, h = 0, bits = 0;
  IMG_bitmap_info(handle, &w, &h, &bits);
  const int64_t filled = damage.first_row < 0 ? 0 : std::min<int64_t>(damage.last_row, h - 1) - damage.first_row + 1;
  if ((filled + damage.bad_rows) * 2 >= h) {
    IMG_delete_bitmap(handle);
    const int64_t sound = std::max<int64_t>(0, h - filled - damage.bad_rows);
    return fail_because(files[0], "only " + std::to_string(sound) + " of " + std::to_string(h) +
                                      " rows decode: check --type, --fill-order and --width");
  }
  if (filled > 0 && !options.allow_damaged) {
    IMG_delete_bitmap(handle);
    return fail_because(files[0], "damaged: the fax data end early (rows " + std::to_string(damage.first_row) +
                                      "\u2013" + std::to_string(h - 1) + " filled); --allow-damaged writes it anyway");
  }
  int r = save_safely(handle, files[1], -1);
  IMG_delete_bitmap(handle);
  return r;
}

}  // namespace cli
