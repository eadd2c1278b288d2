// Paired timing for the benchmarks against peers: the repetitions of ours and of the peer's
// run interleaved (ours, peer, ours, peer, ...), so that both see the same machine state, and
// each figure the median of the per-pair ratios ours / peer: lower is better, below 1 we are
// faster. Callers check that both sides produce the expected output before timing anything.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

template <class F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Paired {
  double ratio;          // median of ours / peer over the pairs
  double ours, peer;     // median seconds of each side
};

// One warm-up run of each, then `pairs` interleaved pairs.
template <class Ours, class Peer>
Paired run_paired(Ours&& ours, Peer&& peer, int pairs) {
  ours();
  peer();
  std::vector<double> ratios, a, b;
  for (int i = 0; i < pairs; ++i) {
    double x = seconds(ours), y = seconds(peer);
    a.push_back(x);
    b.push_back(y);
    ratios.push_back(x / y);
  }
  return Paired{median(ratios), median(a), median(b)};
}

// The number of pairs: the first argument, else `fallback`.
inline int pairs_from_args(int argc, char** argv, int fallback) {
  int n = argc > 1 ? std::atoi(argv[1]) : 0;
  return n > 0 ? n : fallback;
}

inline void print_table_head(const char* peer) {
  std::printf("%-28s %12s %12s %14s\n", "work", "ours ms", "peer ms", "ours/peer");
  std::printf("%-28s %12s %12s %14s\n", "", "", peer, "(lower better)");
}

inline void print_row(const char* work, const Paired& p) {
  std::printf("%-28s %12.2f %12.2f %14.3f\n", work, p.ours * 1e3, p.peer * 1e3, p.ratio);
  std::fflush(stdout);
}

}  // namespace bench
