// Denormals flushed to zero while a perform routine runs, whatever the host's
// own floating-point mode: a tiny result becomes 0 (flush-to-zero) and a tiny
// operand counts as 0 (denormals-are-zero). Debian's hosts run DSP with both
// set by their fast-math build; a host built without it, or a thread that
// never set them, runs with neither, and the objects' bits in the denormal
// range (and their speed on a decaying tail) would follow it.
// The caller's mode is restored when the guard goes out of scope; the control
// register is written only when the mode has to change.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#endif

namespace brisolde {

// The processor's floating-point control register and its flush bits.
namespace fpmode {
#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
// MXCSR: FTZ is bit 15, DAZ bit 6; the SSE arithmetic of x86-64 and of the
// i386 build follows them.
inline constexpr bool present = true;
using word = unsigned;
inline constexpr word flush = 0x8040u;
inline word get() { return _mm_getcsr(); }
inline void set(word m) { _mm_setcsr(m); }
#elif defined(__aarch64__)
// FPCR.FZ (bit 24) flushes denormal operands and results alike.
inline constexpr bool present = true;
using word = unsigned long;
inline constexpr word flush = 1ul << 24;
inline word get() {
  word m;
  __asm__ volatile("mrs %0, fpcr" : "=r"(m));
  return m;
}
inline void set(word m) { __asm__ volatile("msr fpcr, %0" : : "r"(m)); }
#elif defined(__arm__) && defined(__ARM_FP)
// FPSCR.FZ (bit 24): the VFP unit flushes denormal operands and results.
inline constexpr bool present = true;
using word = unsigned;
inline constexpr word flush = 1u << 24;
inline word get() {
  word m;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(m));
  return m;
}
inline void set(word m) { __asm__ volatile("vmsr fpscr, %0" : : "r"(m)); }
#else
inline constexpr bool present = false;
using word = unsigned;
inline constexpr word flush = 0;
inline word get() { return 0; }
inline void set(word) {}
#endif
}  // namespace fpmode

class FlushDenormals {
 public:
  FlushDenormals() : saved_(fpmode::get()) {
    if ((saved_ & fpmode::flush) != fpmode::flush) fpmode::set(saved_ | fpmode::flush);
  }
  ~FlushDenormals() {
    if ((saved_ & fpmode::flush) != fpmode::flush) fpmode::set(saved_);
  }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  fpmode::word saved_;
};

}  // namespace brisolde
