// What a kernel could cost at best: the larger of two bounds. Its chain: the
// longest chain of dependent operations that carries over from sample to
// sample, each operation at this machine's own latency for it, measured by a
// serial chain of that operation alone. Its throughput: the instructions it
// executes per sample, at the rate this machine issues independent
// instructions at best. Every kernel benchmark reports its time per sample
// and its chain's bound; brisolde-bench --kernels runs each benchmark once
// more under callgrind for the instruction count, and shows both bounds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BOUND_CALLGRIND 1
#endif

#include "rates.h"

namespace bound {

// Keeps x in a register the compiler knows nothing of.
template <class T>
inline __attribute__((always_inline)) void hide(T& x) {
  if constexpr (!std::is_floating_point_v<T>)
    asm volatile("" : "+r"(x));
#if defined(__x86_64__) || defined(__i386__)
  else
    asm volatile("" : "+x"(x));
#elif defined(__aarch64__) || defined(__arm__)
  else
    asm volatile("" : "+w"(x));
#else
  else
    asm volatile("" : "+m"(x));  // through memory: the chains measure a store and a load more
#endif
}

// Latency in ns of one operation, timed over a serial chain of them, the best
// of many short runs (a neighbour that shares the core for a while does not
// count). The empty asm hides the value from the compiler, so that it
// neither folds the chain nor overlaps its steps.
template <class T, class Op>
double chain_ns(T seed, Op op) {
  volatile T start = seed;
  T x = start;
  const long n = 500'000;
  double best = 1e9;
  for (int r = 0; r < 40; r++) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++) {
      x = op(x);
      hide(x);
    }
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n);
  }
  benchmark::DoNotOptimize(x);
  return best;
}

template <class Op>
double chain_ns(Op op) {
  return chain_ns(1.0f, op);
}

// The latencies the chains are counted in, ns. cvt is a round trip float ->
// int -> float (as f - (float)(int)f takes it); load, a load whose address
// comes from the chain (an L1 hit); store_load, a value stored and read back
// (the forwarding from a store to the load of the same place); mul_add, a multiply and an add each taking the other's
// result (x * a + b, over and over: a result passed between the multiplier
// and the adder may take longer than one passed to the same unit).
struct Latency {
  double add, mul, mul_add, max, cvt, load, store_load, div, sqrt;
};

inline const Latency& latency() {
  static const Latency l = [] {
    volatile float va = 1e-7f, vm = 0.9999999f, vd = 1.0000001f;
    const float ca = va, cm = vm, cd = vd;
    Latency t;
    t.add = chain_ns([=](float x) { return x + ca; });
    t.mul = chain_ns([=](float x) { return x * cm; });
    t.mul_add = chain_ns([=](float x) { return x * cm + ca; });
    t.max = chain_ns([=](float x) { return x > cm ? x : cm; });
    t.cvt = chain_ns([](float x) { return (float)(int)x; });
    static int next[16] = {};
    t.load = chain_ns(0, [](int j) { return next[j]; });
    t.store_load = chain_ns([](float x) {
      static float cell[1];
      cell[0] = x;
      asm volatile("" ::: "memory");
      return cell[0];
    });
    t.div = chain_ns([=](float x) { return x / cd; });
    t.sqrt = chain_ns(2.0f, [](float x) { return __builtin_sqrtf(x); });
    return t;
  }();
  return l;
}

// Under callgrind (--collect-atstart=no), the timed loop of every run of a
// benchmark is counted on its own and dumped as "bound-samples N", N the
// samples it did; brisolde-bench takes the dump of the most samples.
inline bool under_callgrind() {
#ifdef BOUND_CALLGRIND
  return RUNNING_ON_VALGRIND;
#else
  return false;
#endif
}

inline void toggle_count() {
#ifdef BOUND_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void dump_count([[maybe_unused]] double samples) {
#ifdef BOUND_CALLGRIND
  char label[64];
  std::snprintf(label, sizeof label, "bound-samples %.0f", samples);
  CALLGRIND_DUMP_STATS_AT(label);
#endif
}

// The chain of one sample: how many operations of each kind lie on it, one
// after the other (subtractions count as adds, minima as maxima; a multiply
// and an add that feed each other count as one mul_add).
struct Chain {
  double add = 0, mul = 0, mul_add = 0, max = 0, cvt = 0, load = 0, store_load = 0, div = 0, sqrt = 0;
  bool none() const { return add + mul + mul_add + max + cvt + load + store_load + div + sqrt == 0; }
  double ns() const {
    const Latency& l = latency();
    double t = 0;
    each(l, [&](const char*, double count, double latency) { t += count * latency; });
    return t;
  }
  // f(name, count, latency) for each kind, with the latencies of l.
  template <class F>
  void each(const Latency& l, F f) const {
    f("add", add, l.add), f("mul", mul, l.mul), f("mul_add", mul_add, l.mul_add), f("max", max, l.max);
    f("cvt", cvt, l.cvt), f("load", load, l.load);
    f("store_load", store_load, l.store_load), f("div", div, l.div), f("sqrt", sqrt, l.sqrt);
  }
};

// Times the loop the caller runs and records ns/sample, the chain's bound
// ("chain ns", 0 for a kernel without a recurrence from sample to sample)
// and the issue rate ("ns/instr"), which brisolde-bench multiplies by the
// instructions per sample callgrind counts. The chain's operations of each
// kind ("chain op add", ...) and this process's latencies ("latency add", ...)
// go with them, so that brisolde-bench can count every chain at the best
// latencies any of its runs measured. Under valgrind nothing is
// measured but the instructions. The body is called in one place only: a
// body called out of line would reach the caller's state through pointers
// that may alias the output, and reload it every sample.
template <class Body>
void run(benchmark::State& st, long samples_per_iteration, Chain chain, Body body) {
  const bool counting = under_callgrind();
  auto t0 = std::chrono::steady_clock::now();
  if (counting) toggle_count();
  for (auto _ : st) body();
  if (counting) toggle_count();
  auto t1 = std::chrono::steady_clock::now();
  if (counting) dump_count((double)st.iterations() * (double)samples_per_iteration);
  double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
              ((double)st.iterations() * (double)samples_per_iteration);
  st.SetItemsProcessed(st.iterations() * samples_per_iteration);
  st.counters["ns/sample"] = ns;
  if (counting) return;
  const double c = chain.none() ? 0.0 : chain.ns();
  st.counters["chain ns"] = c;
  chain.each(latency(), [&](const char* kind, double count, double l) {
    if (count > 0) st.counters[std::string("chain op ") + kind] = count;
    st.counters[std::string("latency ") + kind] = l;
  });
  if (c > 0) st.counters["x chain"] = ns / c;
  st.counters["ns/instr"] = issue_ns();
  st.counters["ns/fp op"] = fp_issue_ns();
}

inline std::vector<float> noise(int n, unsigned seed = 1, float amp = 1.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

}  // namespace bound
