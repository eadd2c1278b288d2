// The one switch over the processor features the library's vector paths use. Every vector path
// asks vector_paths() before it runs: the processor's support, found once at load, unless a
// test or a benchmark has turned the vector paths off to check or time the scalar ones. Both
// ways give the same results.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define IMGKIT_X86_VECTORS 1
// A helper of a vector path, compiled for AVX2 and inlined into its caller.
#define IMGKIT_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

namespace imgkit {

struct CpuFeatures {
  bool avx2 = false;     // the processor has it
  bool allowed = true;   // the switch
  bool vectors = false;  // both: what the paths ask
};
extern CpuFeatures g_cpu_features;

inline bool vector_paths() { return g_cpu_features.vectors; }
// Allows or forbids the vector paths; returns the previous setting. For tests and benchmarks.
bool use_vector_paths(bool on);

}  // namespace imgkit
