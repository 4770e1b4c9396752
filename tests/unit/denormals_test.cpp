// The perform routines' denormal guard: inside it tiny results and operands
// are 0 whatever the caller's mode, and the caller's mode comes back after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "denormals.h"

namespace {

// The control bits of each mode register (the rest are sticky status flags).
#if defined(__SSE__)
constexpr unsigned long flush_bits = 0x8040u, control = 0xffc0u;
unsigned long mode() { return _mm_getcsr(); }
void set_mode(unsigned long m) { _mm_setcsr((unsigned)m); }
#elif defined(__aarch64__)
constexpr unsigned long flush_bits = 1ul << 24, control = ~0ul;
unsigned long mode() {
  unsigned long m;
  __asm__ volatile("mrs %0, fpcr" : "=r"(m));
  return m;
}
void set_mode(unsigned long m) { __asm__ volatile("msr fpcr, %0" : : "r"(m)); }
#elif defined(__arm__) && defined(__ARM_FP)
constexpr unsigned long flush_bits = 1ul << 24, control = 0x0fffff60ul;
unsigned long mode() {
  unsigned m;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(m));
  return m;
}
void set_mode(unsigned long m) { __asm__ volatile("vmsr fpscr, %0" : : "r"((unsigned)m)); }
#endif

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Kept out of the compiler's reach, so that the processor does the arithmetic.
volatile float tiny = 1e-20f, denormal = 1e-40f, big = 1e30f;

#if defined(__SSE__) || defined(__aarch64__) || (defined(__arm__) && defined(__ARM_FP))
TEST(FlushDenormals, FlushesInsideAndRestoresTheCallersMode) {
  const unsigned long saved = mode();
  for (bool host_flushes : {false, true}) {
    SCOPED_TRACE(host_flushes ? "the caller flushes" : "the caller does not flush");
    const unsigned long caller = host_flushes ? (saved | flush_bits) : (saved & ~flush_bits);
    set_mode(caller);
    {
      brisolde::FlushDenormals flush;
      EXPECT_EQ(mode() & flush_bits, flush_bits);
      float product = tiny * tiny;     // 1e-40: a denormal result
      float operand = denormal * big;  // a denormal operand, a normal result (1e-10)
      EXPECT_EQ(bits(product), 0u);
      EXPECT_EQ(bits(operand), 0u);
    }
    EXPECT_EQ(mode() & control, caller & control);
    if (!host_flushes) {
      // And outside it the caller's arithmetic is its own again.
      float product = tiny * tiny, operand = denormal * big;
      EXPECT_NE(bits(product), 0u);
      EXPECT_NE(bits(operand), 0u);
    }
  }
  set_mode(saved);
}
#endif

}  // namespace
