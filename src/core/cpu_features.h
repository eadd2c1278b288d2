// The one switch over the processor features the library's vector paths use. Every vector path
// asks vector_paths() before it runs: the processor's support, found once at load, unless a
// test or a benchmark has turned the vector paths off to check or time the scalar ones. Both
// ways give the same results.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define IMGKIT_X86_VECTORS 1
// A helper of a vector path, compiled for AVX2 and inlined into its caller.
#define IMGKIT_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
// A function compiled for the bit instructions bit_op_paths() stands for.
#define IMGKIT_BIT_OPS __attribute__((target("bmi,bmi2,lzcnt")))
#endif

namespace imgkit {

struct CpuFeatures {
  bool avx2 = false;     // the processor has it
  bool bmi2 = false;     // BMI1, BMI2 and LZCNT: shifts that leave the flags alone, bit counts
  bool allowed = true;   // the switch
  bool vectors = false;  // avx2 and allowed: what the vector paths ask
  bool bit_ops = false;  // bmi2 and allowed: what scalar code compiled for those ask
};
extern CpuFeatures g_cpu_features;

inline bool vector_paths() { return g_cpu_features.vectors; }
// Scalar code compiled for BMI2 and LZCNT, under the same switch as the vector paths.
inline bool bit_op_paths() { return g_cpu_features.bit_ops; }
// Allows or forbids the vector paths; returns the previous setting. For tests and benchmarks.
bool use_vector_paths(bool on);

}  // namespace imgkit
