// imgkit merge: draw one image file onto another through a raster operation and save the
// result (as the screen shows it: 24 bits, or 1 bit for 1-bit images).
#include "cli.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace cli {

namespace {

// Splits at the first comma, so "10,-5" gives x = 10 and y = -5. The range check is what lets
// cmd_merge cast both to int32_t without loss. A false return may leave x or y already
// overwritten.
bool parse_point(const std::string& text, long* x, long* y) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return parse_int(text.substr(0, comma), x) && parse_int(text.substr(comma + 1), y) && *x >= INT32_MIN &&
         *x <= INT32_MAX && *y >= INT32_MIN && *y <= INT32_MAX;
}

}  // namespace

int cmd_merge(const Args& args) {
  std::vector<std::string> files;
  long x = 0, y = 0;
  bool have_point = false;
  uint32_t rop = PLAT_SRCCOPY;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      files.push_back(a);
      continue;
    }
    if (a != "--at" && a != "--rop") return usage_error("unknown option '" + a + "'");
    if (i + 1 == args.size()) return usage_error(a + " needs a value");
    const std::string& v = args[++i];
    // have_point is set here because 0,0 is a valid position and so cannot stand for a missing
    // --at.
    bool ok = a == "--at" ? (have_point = parse_point(v, &x, &y)) : parse_rop(v, &rop);
    if (!ok)
      return usage_error("bad value '" + v + "' for " + a + ": it takes " +
                         (a == "--at" ? "X,Y, two whole numbers" : "a raster operation's name (SRCCOPY, SRCAND, ...) or number"));
  }
  if (files.size() != 3) return usage_error("merge needs INPUT, OTHER and OUTPUT");
  if (!have_point) return usage_error("merge needs --at X,Y");

  int handle = IMG_decompress_bitmap(files[0].c_str());
  if (handle < 0) return fail(files[0], handle);
  int merged = IMG_merge_bitmap(handle, files[1].c_str(), rop, static_cast<int32_t>(x), static_cast<int32_t>(y));
  // The first image is released before the result is tested, so success and failure both free it;
  // from here on only merged is owned.
  IMG_delete_bitmap(handle);
  // Blamed on the second file, since the first has already decoded by now.
  if (merged < 0) return fail(files[1], merged);
  int status = save_safely(merged, files[2], -1);
  IMG_delete_bitmap(merged);
  return status;
}

}  // namespace cli
