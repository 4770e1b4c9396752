// What a kernel could cost at best. With a recurrence from sample to sample:
// the longest chain of dependent float operations per sample, at this
// machine's latency for one add and one multiply. Without one, the kernel is
// bound by throughput: the instructions it executes per sample, at the rate
// this machine issues independent instructions at best. Every kernel
// benchmark reports its time per sample; the chain bound and the ratio come
// from here, the instruction count from a run under callgrind (brisolde-bench
// --kernels runs each throughput-bound benchmark once more under it).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BOUND_CALLGRIND 1
#endif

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

// ns per instruction at the machine's best issue rate: a loop of independent
// integer adds, vector logic and loads (16 instructions an iteration, the
// loop's own decrement and branch included), the best of many short runs, so
// that a run the scheduler interrupts on a busy machine does not count. NaN
// where there is no such loop for the processor.
inline double issue_ns() {
  static const double ns = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    const long n = 2'000'000;
    float mem[4] = {0, 0, 0, 0};
    double best = 1e9;
    for (int r = 0; r < 40; r++) {
      long a = 0, b = 0, c = 0, d = 0, k = n;
      auto t0 = std::chrono::steady_clock::now();
      asm volatile(
          "1:\n\t"
          "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
          "movss (%5), %%xmm8\n\tmovss 4(%5), %%xmm9\n\tmovss 8(%5), %%xmm10\n\t"
          "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
          "andps %%xmm11, %%xmm11\n\tandps %%xmm12, %%xmm12\n\torps %%xmm13, %%xmm13\n\t"
          "dec %4\n\tjnz 1b"
          : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(k)
          : "r"(mem)
          : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "cc", "memory");
      auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (16.0 * (double)n));
    }
    return best;
#else
    return NAN;
#endif
  }();
  return ns;
}

// Under callgrind, the first call of a throughput-bound benchmark's body is
// counted on its own, a thousand times over, as "bound-samples N".
template <class Body>
void count_instructions([[maybe_unused]] long samples, [[maybe_unused]] Body& body) {
#ifdef BOUND_CALLGRIND
  static bool counted = false;
  if (counted || !RUNNING_ON_VALGRIND) return;
  counted = true;
  const int calls = 1000;
  body();  // warm
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < calls; i++) body();
  CALLGRIND_TOGGLE_COLLECT;
  char label[64];
  std::snprintf(label, sizeof label, "bound-samples %ld", samples * calls);
  CALLGRIND_DUMP_STATS_AT(label);
#endif
}

// The chain of one sample, in adds (subtractions and maxima count as adds) and multiplies.
struct Chain {
  double adds, muls;
  double ns() const { return adds * latency().add + muls * latency().mul; }
};

// Times the loop the caller runs and records ns/sample, the bound and the
// ratio; a chain of zero (no recurrence from sample to sample) leaves the
// kernel bound by throughput: it records the issue rate instead, which
// brisolde-bench multiplies by the instructions per sample.
template <class Body>
void run(benchmark::State& st, long samples_per_iteration, Chain chain, Body body) {
  const bool throughput = chain.adds + chain.muls == 0;
  if (throughput) count_instructions(samples_per_iteration, body);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) body();
  auto t1 = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
              ((double)st.iterations() * (double)samples_per_iteration);
  st.SetItemsProcessed(st.iterations() * samples_per_iteration);
  st.counters["ns/sample"] = ns;
  if (!throughput) {
    st.counters["bound ns"] = chain.ns();
    st.counters["x bound"] = ns / chain.ns();
  } else {
    st.counters["ns/instr"] = issue_ns();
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
