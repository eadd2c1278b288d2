// imgkit scan: images from a SANE device through the library's scanning entries.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "cli.h"
#include "core/format_table.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

// The system directory holds the manager; run from a build tree, the tool finds the one built
// beside it unless IMGKIT_SYSTEM_DIR says otherwise.
void find_system_directory() {
  const char* env = std::getenv("IMGKIT_SYSTEM_DIR");
  if (env && *env) return;
  char exe[4096];
  // readlink adds no terminating zero, so one byte of the buffer stays free for the one stored
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  std::string dir(exe);
  // The path is cut at its last slash: /build/tools/imgkit gives /build/tools/scanning.
  dir = dir.substr(0, dir.rfind('/')) + "/scanning";
  // The override happens only when the manager is really there; otherwise the platform layer's own
  // directory stays in force.
  if (access((dir + "/twain.so").c_str(), F_OK) == 0) plat_set_system_directory(dir.c_str());
}

std::string system_directory() {
  char dir[4096];
  plat_system_directory(dir, sizeof dir);
  return dir;
}

// Called back once per device while the source is still loaded, so the strings are printed at once
// and none is kept. A null field prints as empty text.
void print_device(const char* name, const char* vendor, const char* model, const char* type, void*) {
  std::printf("%s\t%s %s (%s)\n", name ? name : "", vendor ? vendor : "", model ? model : "", type ? type : "");
}

int list_devices() {
  std::string path = system_directory() + "/sources/sane.so";
  PLAT_HMODULE module = plat_load_module(path.c_str());
  if (!module) return cli::fail_because(path, "no SANE source here (set IMGKIT_SYSTEM_DIR)");
  using ListFn = int (*)(void (*)(const char*, const char*, const char*, const char*, void*), void*);
  auto list = reinterpret_cast<ListFn>(plat_module_entry(module, "sane_source_list"));
  // A missing entry point counts as -1, and so ends in the same message as a source that fails to
  // start.
  int n = list ? list(print_device, nullptr) : -1;
  plat_free_module(module);
  if (n < 0) return cli::fail_because("SANE", "cannot start");
  // Finding no scanner is still success. The note goes to stderr, so standard output holds device
  // lines only.
  if (n == 0) std::fprintf(stderr, "imgkit: no scanner found\n");
  return cli::kExitOk;
}

}  // namespace

int cli::cmd_scan(const Args& args) {
  std::string output, device, mode = "grey";
  bool pages = false, list = false;
  long dpi = 150;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and steps i past it, so that the loop does not
    // read it again as an option or a file name. False when the option came last.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--list") {
      list = true;
    } else if (a == "--pages") {
      pages = true;
    } else if (a == "--dpi") {
      if (!value(&v) || !parse_int(v, &dpi) || dpi < 1 || dpi > 65535) return usage_error("--dpi takes 1 to 65535");
    } else if (a == "--mode") {
      if (!value(&mode) || (mode != "grey" && mode != "gray" && mode != "colour" && mode != "color" && mode != "mono")) {
        return usage_error("--mode takes grey, colour or mono");
      }
    } else if (a == "--device") {
      if (!value(&device)) return usage_error("--device takes a SANE device name (see --list)");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" gets past this test and is taken as the output name.
      return usage_error("unknown option '" + a + "'");
    } else if (output.empty()) {
      output = a;
    } else {
      return usage_error("one output file only");
    }
  }
  // Must come before list_devices, which builds the source's path from the system directory.
  find_system_directory();
  if (list) return list_devices();
  if (output.empty()) return usage_error("scan needs an output file (or --list)");
  // The SANE source, and the device asked for, whatever other sources the manager has.
  setenv("IMGKIT_SCAN_SOURCE", "SANE", 1);
  // Without --device, a value already in the environment stays in effect.
  if (!device.empty()) setenv("IMGKIT_SANE_DEVICE", device.c_str(), 1);
  // The format is settled before the scanner is touched, so a bad name costs no scan.
  int code = imgkit::save_code_for_name(output.c_str());
  if (code < 0) return usage_error("cannot tell the format from '" + output + "'");

  IMG_SCAN_SETTINGS s{};
  // Mono is 1 bit and colour 24; grey, the default, is 8.
  s.bits = mode == "mono" ? 1 : (mode == "colour" || mode == "color") ? 24 : 8;
  s.left = 0;
  s.top = 0;
  s.right = 8.5;
  s.bottom = 11.0;
  s.x_dpi = s.y_dpi = static_cast<uint32_t>(dpi);
  IMG_scan_set_caps(&s);
  if (pages) {
    // Here the library writes the output itself, so there is no handle to save or delete.
    int r = IMG_scan_pages(0, output.c_str(), code, 0);
    if (r < 0) return fail(output, r);
    if (g_verbosity == Verbosity::Verbose) std::fprintf(stderr, "imgkit: scanned into %s\n", output.c_str());
    return kExitOk;
  }
  int handle = IMG_scan_acquire(0, 0);
  if (handle < 0) return fail("scan", handle);
  // The status is kept so that the bitmap is deleted whether or not the save worked.
  int status = save_safely(handle, output, code);
  IMG_delete_bitmap(handle);
  return status;
}

#if defined(__SANITIZE_ADDRESS__)
// SANE's backends keep what they allocate for their devices until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane\n"; }
#endif
