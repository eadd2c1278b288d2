// Loading shared objects by path, and the directory that stands for the system directory.
//
// A module (the scanner source manager, its sources) is built against this layer without
// linking it: its calls into the layer (memory blocks for transferred images, posted messages)
// are bound when it is loaded, to the one copy of the layer in the process. The layer makes sure
// its own definitions are the ones found, whether it came in as a library of the program, a
// library loaded privately by a binding, or statically inside the program itself.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "imgkit_platform.h"

#ifndef IMGKIT_DEFAULT_SYSTEM_DIR
#define IMGKIT_DEFAULT_SYSTEM_DIR "/usr/local/lib/imgkit"
#endif

namespace {

// Handles are small ids so that they travel in 32-bit results; ids start at 32 like every
// other handle of the layer.
constexpr PLAT_HMODULE kFirstModuleId = 32;

struct ModuleTable {
  std::mutex lock;
  std::vector<void*> modules;  // index + kFirstModuleId is the handle; null: free
  std::string system_directory;
  bool system_directory_set = false;
};

ModuleTable& table() {
  static ModuleTable t;
  return t;
}

// Puts this layer's definitions into the process-wide lookup scope, so that a module's
// references to them bind here and not to a second copy (or fail) when the layer was loaded
// privately.
void promote_self() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&plat_load_module), &info) == 0 || !info.dli_fname) return;
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  // The reference taken by the promotion is dropped again: the object stays in the
  // global scope while it is loaded at all.
  if (self) dlclose(self);
}

}  // namespace

extern "C" {

PLAT_API size_t plat_system_directory(char* buffer, size_t size) {
  ModuleTable& t = table();
  std::string dir;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.system_directory_set) dir = t.system_directory;
  }
  if (dir.empty()) {
    const char* env = std::getenv("IMGKIT_SYSTEM_DIR");
    dir = (env && *env) ? env : IMGKIT_DEFAULT_SYSTEM_DIR;
  }
  if (buffer && size > 0) {
    size_t n = dir.size() < size - 1 ? dir.size() : size - 1;
    std::memcpy(buffer, dir.data(), n);
    buffer[n] = '\0';
  }
  return dir.size();
}

PLAT_API int plat_set_system_directory(const char* path) {
  ModuleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.system_directory_set = path && *path;
  t.system_directory = t.system_directory_set ? path : "";
  return 0;
}

PLAT_API PLAT_HMODULE plat_load_module(const char* path) {
  if (!path || !*path) return 0;
  promote_self();
  // Bound now: a module that lacks something fails here, not at its first call.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) return 0;
  ModuleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < t.modules.size(); ++i) {
    if (!t.modules[i]) {
      t.modules[i] = module;
      return kFirstModuleId + static_cast<PLAT_HMODULE>(i);
    }
  }
  if (t.modules.size() >= static_cast<size_t>(INT32_MAX - kFirstModuleId)) {
    dlclose(module);
    return 0;
  }
  t.modules.push_back(module);
  return kFirstModuleId + static_cast<PLAT_HMODULE>(t.modules.size() - 1);
}

PLAT_API void* plat_module_entry(PLAT_HMODULE module, const char* name) {
  if (!name) return nullptr;
  ModuleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (module < kFirstModuleId) return nullptr;
  size_t i = static_cast<size_t>(module - kFirstModuleId);
  if (i >= t.modules.size() || !t.modules[i]) return nullptr;
  return dlsym(t.modules[i], name);
}

PLAT_API int plat_free_module(PLAT_HMODULE module) {
  void* handle = nullptr;
  {
    ModuleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (module < kFirstModuleId) return 0;
    size_t i = static_cast<size_t>(module - kFirstModuleId);
    if (i >= t.modules.size() || !t.modules[i]) return 0;
    handle = t.modules[i];
    t.modules[i] = nullptr;
  }
  dlclose(handle);
  return 1;
}

}  // extern "C"
