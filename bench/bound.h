// What a kernel could cost at best: the longest chain of dependent float
// operations per sample, at this machine's latency for one add and one
// multiply. Every kernel benchmark reports its time per sample, that bound,
// and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace bound {

// Latency in ns of one float operation, timed over a serial chain of them.
template <class Op>
double chain_ns(Op op) {
  volatile float seed = 1.0f;
  float x = seed;
  const long n = 20'000'000;
  double best = 1e9;
  for (int r = 0; r < 3; r++) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++) x = op(x);
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n);
  }
  benchmark::DoNotOptimize(x);
  return best;
}

struct Latency {
  double add, mul;
};

inline const Latency& latency() {
  static const Latency l = [] {
    volatile float a = 1e-7f, m = 0.9999999f;
    const float ca = a, cm = m;
    return Latency{chain_ns([=](float x) { return x + ca; }), chain_ns([=](float x) { return x * cm; })};
  }();
  return l;
}

// The chain of one sample, in adds (subtractions and maxima count as adds) and multiplies.
struct Chain {
  double adds, muls;
  double ns() const { return adds * latency().add + muls * latency().mul; }
};

// Times the loop the caller runs and records ns/sample, the bound and the
// ratio; a chain of zero (no recurrence from sample to sample) leaves the
// kernel bound by throughput and reports no ratio.
template <class Body>
void run(benchmark::State& st, long samples_per_iteration, Chain chain, Body body) {
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) body();
  auto t1 = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
              ((double)st.iterations() * (double)samples_per_iteration);
  st.SetItemsProcessed(st.iterations() * samples_per_iteration);
  st.counters["ns/sample"] = ns;
  if (chain.adds + chain.muls > 0) {
    st.counters["bound ns"] = chain.ns();
    st.counters["x bound"] = ns / chain.ns();
  }
}

inline std::vector<float> noise(int n, unsigned seed = 1, float amp = 1.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

}  // namespace bound
