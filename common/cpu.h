// The processor's features, asked once per module as it loads (before any
// setup function or perform routine runs) and only read from then on, from
// every thread. Kernels never ask the processor themselves: they read
// cpu::wide(), or take the answer as an argument.
//
// Eight float lanes (AVX2) are chosen at run time, so that a module built for
// any x86-64 still loads everywhere. Not on macOS, where the processor test
// needs a compiler runtime that the modules do not link (its ___cpu_model is
// no symbol of libSystem's). Four lanes need no test: SSE2 on x86 (the
// library's floor), NEON on arm64.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__APPLE__)
#define BRISOLDE_WIDE 1
#define BRISOLDE_WIDE_TARGET __attribute__((target("avx2")))
#endif

namespace brisolde::cpu {

struct features {
  bool avx2;
};

#ifdef BRISOLDE_WIDE
inline features detect() {
  __builtin_cpu_init();  // this runs among the load-time initialisers
  return {__builtin_cpu_supports("avx2") != 0};
}
#else
// A constant: the variable below is then no load-time initialiser at all,
// whose guard would take the C++ runtime's __cxa_guard_acquire (clang).
constexpr features detect() { return {false}; }
#endif

// Filled as the module (or the program the library is compiled into) loads.
inline const features detected = detect();

// Eight lanes for the vector forms.
inline bool wide() { return detected.avx2; }

}  // namespace brisolde::cpu
