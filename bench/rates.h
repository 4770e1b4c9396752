// The best rates at which this machine issues instructions: independent
// integer adds, vector logic and loads (the issue loop), and independent
// vector adds and multiplies (the floating-point units' loop). bound.h's
// throughput bounds and the mix replicas' check (tools/mix.h) take them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bound {

// One run of the issue loop: n iterations of 16 independent instructions
// (integer adds, vector logic and loads, the loop's own decrement and branch
// included), the loop placed `pad` bytes past a 64-byte boundary; ns per
// instruction.
#if defined(__x86_64__) && defined(__GNUC__)
template <int pad>
double issue_run(long n) {
  float mem[4] = {0, 0, 0, 0};
  long a = 0, b = 0, c = 0, d = 0, k = n;
  auto t0 = std::chrono::steady_clock::now();
  asm volatile(
      ".p2align 6\n\t"
      ".skip %c6, 0x90\n"
      "1:\n\t"
      "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
      "movss (%5), %%xmm8\n\tmovss 4(%5), %%xmm9\n\tmovss 8(%5), %%xmm10\n\t"
      "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
      "andps %%xmm11, %%xmm11\n\tandps %%xmm12, %%xmm12\n\torps %%xmm13, %%xmm13\n\t"
      "dec %4\n\tjnz 1b"
      : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(k)
      : "r"(mem), "i"(pad)
      : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "cc", "memory");
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (16.0 * (double)n);
}
#endif

// ns per instruction at the machine's best issue rate: the issue loop at four
// placements (the front end of some processors fetches a loop faster at one
// than at another), the best of many short runs, so that a run the scheduler
// interrupts on a busy machine does not count. NaN where there is no such
// loop for the processor.
inline double issue_measure() {
#if defined(__x86_64__) && defined(__GNUC__)
  const long n = 1'000'000;
  double best = 1e9;
  for (int r = 0; r < 40; r++)
    best = std::min({best, issue_run<8>(n), issue_run<24>(n), issue_run<40>(n), issue_run<56>(n)});
  return best;
#else
  return NAN;
#endif
}

// The same, measured once in a process.
inline double issue_ns() {
  static const double ns = issue_measure();
  return ns;
}

// ns per vector floating-point operation at the best rate the machine
// issues them: twelve independent adds and multiplies an iteration (AVX's
// three operands, so that no result is read again), the best of many short
// runs. Most kernels' work goes to the floating-point units, which take
// fewer operations a cycle than the whole core issues: a kernel of nothing
// else could not run faster than its instructions at this rate. NaN without
// AVX.
inline double fp_issue_measure() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!__builtin_cpu_supports("avx")) return (double)NAN;
  const long n = 500'000;
  double best = 1e9;
  for (int r = 0; r < 40; r++) {
    long k = n;
    auto t0 = std::chrono::steady_clock::now();
    asm volatile(
        ".p2align 6\n"
        "1:\n\t"
        "vaddps %%xmm0, %%xmm1, %%xmm8\n\tvmulps %%xmm0, %%xmm1, %%xmm9\n\t"
        "vaddps %%xmm2, %%xmm3, %%xmm10\n\tvmulps %%xmm2, %%xmm3, %%xmm11\n\t"
        "vaddps %%xmm4, %%xmm5, %%xmm12\n\tvmulps %%xmm4, %%xmm5, %%xmm13\n\t"
        "vaddps %%xmm0, %%xmm2, %%xmm8\n\tvmulps %%xmm0, %%xmm2, %%xmm9\n\t"
        "vaddps %%xmm1, %%xmm3, %%xmm10\n\tvmulps %%xmm1, %%xmm3, %%xmm11\n\t"
        "vaddps %%xmm4, %%xmm1, %%xmm12\n\tvmulps %%xmm5, %%xmm0, %%xmm13\n\t"
        "dec %0\n\tjnz 1b"
        : "+r"(k)
        :
        : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "cc");
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (12.0 * (double)n));
  }
  return best;
#else
  return (double)NAN;
#endif
}

// The same, measured once in a process.
inline double fp_issue_ns() {
  static const double ns = fp_issue_measure();
  return ns;
}

}  // namespace bound
