#include "core/cpu_features.h"

namespace imgkit {

namespace {

CpuFeatures detected() {
  CpuFeatures f;
#ifdef IMGKIT_X86_VECTORS
  f.avx2 = __builtin_cpu_supports("avx2") != 0;
  f.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
#endif
  f.vectors = f.avx2;
  f.bit_ops = f.bmi2;
  return f;
}

}  // namespace

CpuFeatures g_cpu_features = detected();

bool use_vector_paths(bool on) {
  bool previous = g_cpu_features.allowed;
  g_cpu_features.allowed = on;
  g_cpu_features.vectors = on && g_cpu_features.avx2;
  g_cpu_features.bit_ops = on && g_cpu_features.bmi2;
  return previous;
}

}  // namespace imgkit
