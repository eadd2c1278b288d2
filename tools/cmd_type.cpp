#include <cstdio>

#include "cli.h"
#include "imgkit.h"

namespace cli {

int cmd_type(const Args& args) {
  if (args.size() != 1) return usage_error("type needs one FILE");
  int code = IMGLOW_get_filetype(args[0].c_str());
  if (code < 0) return fail(args[0], code);
  std::printf("%s\n", type_label(code).c_str());
  return kExitOk;
}

int cmd_pages(const Args& args) {
  if (args.size() != 1) return usage_error("pages needs one FILE");
  int pages = IMGLOW_get_pages(args[0].c_str());
  if (pages < 0) return fail(args[0], pages);
  std::printf("%d\n", pages);
  return kExitOk;
}

}  // namespace cli
