// Timing shared by every benchmark program. Ours and the peer run in turn (ours, peer, ours,
// peer, ...) so that whatever the machine does to one repetition it does to its pair; each
// figure is the median of the pairs' ratios ours / peer, lower is better. A benchmark checks
// its outputs before it times anything and stops with require() when they are wrong.
//
// Every result is one tab-separated line, "result  work  ours ms  peer  peer ms  ratio", which
// bench/run gathers from all programs into one table; anything else a program prints is for
// people reading it alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// Pairs per result: IMGKIT_BENCH_PAIRS when set (quick runs, long quiet ones), else the
// program's first argument, else its own default (cheap work affords more pairs).
inline int pair_count(int argc = 0, char** argv = nullptr, int fallback = 7) {
  const char* text = std::getenv("IMGKIT_BENCH_PAIRS");
  int n = text ? std::atoi(text) : 0;
  if (n <= 0 && argc > 1) n = std::atoi(argv[1]);
  return n > 0 ? n : fallback;
}

template <class Work>
double seconds(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double ours_seconds, peer_seconds, ratio;  // medians
};

inline void print_result(const char* work, const char* peer, const Figures& f) {
  std::printf("result\t%s\t%.3f\t%s\t%.3f\t%.3f\n", work, f.ours_seconds * 1e3, peer, f.peer_seconds * 1e3, f.ratio);
  std::fflush(stdout);
}

// The same with sides that time themselves, returning seconds, for work that needs untimed
// preparation each round (a fresh input to transform in place, say).
template <class Ours, class Peer>
Figures pair_up_measured(const char* work, const char* peer, Ours&& ours, Peer&& theirs, int pairs = pair_count()) {
  // One untimed round of each first, so neither side pays for first-touch faults the other skips.
  ours();
  theirs();
  std::vector<double> ratios, ours_times, peer_times;
  for (int k = 0; k < pairs; ++k) {
    double a = ours(), b = theirs();
    ours_times.push_back(a);
    peer_times.push_back(b);
    ratios.push_back(a / b);
  }
  Figures f{median(ours_times), median(peer_times), median(ratios)};
  print_result(work, peer, f);
  return f;
}

template <class Ours, class Peer>
Figures pair_up(const char* work, const char* peer, Ours&& ours, Peer&& theirs, int pairs = pair_count()) {
  return pair_up_measured(work, peer, [&] { return seconds(ours); }, [&] { return seconds(theirs); }, pairs);
}

// Nothing is timed on outputs that are wrong: the program stops with the reason.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed, nothing timed: %s\n", what);
  std::exit(1);
}

}  // namespace bench
