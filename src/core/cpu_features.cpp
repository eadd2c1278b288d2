#include "core/cpu_features.h"

namespace imgkit {

namespace {

CpuFeatures detected() {
  CpuFeatures f;
#ifdef IMGKIT_X86_VECTORS
  f.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
  f.vectors = f.avx2;
  return f;
}

}  // namespace

CpuFeatures g_cpu_features = detected();

bool use_vector_paths(bool on) {
  bool previous = g_cpu_features.allowed;
  g_cpu_features.allowed = on;
  g_cpu_features.vectors = on && g_cpu_features.avx2;
  return previous;
}

}  // namespace imgkit
