#include "core/cpu_features.h"

#ifdef IMGKIT_X86_VECTORS
#include <cpuid.h>
#endif

namespace imgkit {

namespace {

CpuFeatures detected() {
  CpuFeatures f;
#ifdef IMGKIT_X86_VECTORS
  f.avx2 = __builtin_cpu_supports("avx2") != 0;
  // BMI1 and BMI2 from leaf 7, LZCNT from the extended leaf, asked of the processor itself:
  // not every compiler's feature names include them.
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool bmi = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 3)) && (b & (1u << 8));
  const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
  f.bmi2 = bmi && lzcnt;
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
