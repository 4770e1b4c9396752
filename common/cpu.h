// The processor's features, asked once per module as it loads (before any
// setup function or perform routine runs) and only read from then on, from
// every thread. Kernels never ask the processor themselves: they read
// cpu::wide() (or wider(), widest()), or take the answer as an argument.
//
// Eight float lanes (AVX2), and sixteen (AVX-512) on x86-64, are chosen at
// run time, so that a module built for any x86-64 still loads everywhere.
// Not on macOS, where the processor test needs a compiler runtime that the
// modules do not link (its ___cpu_model is no symbol of libSystem's). Four
// lanes need no test: SSE2 on x86 (the library's floor), NEON on arm64.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__APPLE__)
#define BRISOLDE_WIDE 1
#define BRISOLDE_WIDE_TARGET __attribute__((target("avx2")))
#if defined(__x86_64__)
// Sixteen lanes: AVX-512's foundation with its byte, dword and vector-length
// parts (not on 32-bit x86, which has eight vector registers).
#define BRISOLDE_WIDER 1
#define BRISOLDE_WIDER_TARGET __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))
#endif
#endif

namespace brisolde::cpu {

struct features {
  bool avx2;
  bool avx512;  // avx512f, avx512dq, avx512bw and avx512vl together
};

#ifdef BRISOLDE_WIDE
inline features detect() {
  __builtin_cpu_init();  // this runs among the load-time initialisers
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
#ifdef BRISOLDE_WIDER
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  const bool avx512 = false;
#endif
  return {avx2, avx512};
}
#else
// A constant: the variable below is then no load-time initialiser at all,
// whose guard would take the C++ runtime's __cxa_guard_acquire (clang).
constexpr features detect() { return {false, false}; }
#endif

// Filled as the module (or the program the library is compiled into) loads.
inline const features detected = detect();

// Eight lanes for the vector forms.
inline bool wide() { return detected.avx2; }

// Sixteen lanes, for the forms that have them (the quadrature network's).
inline bool wider() { return detected.avx512; }

// The lanes a form that has all three may take: four everywhere, eight where
// wide(), sixteen where wider().
enum class lanes { four = 4, eight = 8, sixteen = 16 };

inline lanes widest() { return wider() ? lanes::sixteen : wide() ? lanes::eight : lanes::four; }

}  // namespace brisolde::cpu
