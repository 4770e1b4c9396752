// Denormals flushed to zero while a perform routine runs, whatever the host's
// own floating-point mode: a tiny result becomes 0 (flush-to-zero) and a tiny
// operand counts as 0 (denormals-are-zero). Hosts differ here (Debian's i386
// Pd runs DSP with neither, its x86-64 and ARM builds with both), and so would
// the objects' bits in the denormal range, and their speed on a decaying tail.
// The caller's mode is restored when the guard goes out of scope; the control
// register is written only when the mode has to change.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#endif

namespace brisolde {

class FlushDenormals {
 public:
#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
  // MXCSR: FTZ is bit 15, DAZ bit 6; the SSE arithmetic of x86-64 and of
  // the i386 build follows them.
  static constexpr unsigned flags = 0x8040u;
  FlushDenormals() : saved_(_mm_getcsr()) {
    if ((saved_ & flags) != flags) _mm_setcsr(saved_ | flags);
  }
  ~FlushDenormals() {
    if ((saved_ & flags) != flags) _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#elif defined(__aarch64__)
  // FPCR.FZ (bit 24) flushes denormal operands and results alike.
  static constexpr unsigned long flags = 1ul << 24;
  FlushDenormals() {
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
    if ((saved_ & flags) != flags) __asm__ volatile("msr fpcr, %0" : : "r"(saved_ | flags));
  }
  ~FlushDenormals() {
    if ((saved_ & flags) != flags) __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
  }

 private:
  unsigned long saved_;
#elif defined(__arm__) && defined(__ARM_FP)
  // FPSCR.FZ (bit 24): the VFP unit flushes denormal operands and results.
  static constexpr unsigned flags = 1u << 24;
  FlushDenormals() {
    __asm__ volatile("vmrs %0, fpscr" : "=r"(saved_));
    if ((saved_ & flags) != flags) __asm__ volatile("vmsr fpscr, %0" : : "r"(saved_ | flags));
  }
  ~FlushDenormals() {
    if ((saved_ & flags) != flags) __asm__ volatile("vmsr fpscr, %0" : : "r"(saved_));
  }

 private:
  unsigned saved_;
#else
  FlushDenormals() {}
#endif

 public:
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;
};

}  // namespace brisolde
