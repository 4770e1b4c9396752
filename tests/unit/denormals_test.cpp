// The perform routines' denormal guard: inside it tiny results and operands
// are 0 whatever the caller's mode, and the caller's mode comes back after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "denormals.h"

namespace {

using brisolde::fpmode::flush;
unsigned long mode() { return brisolde::fpmode::get(); }
void set_mode(unsigned long m) { brisolde::fpmode::set((brisolde::fpmode::word)m); }

// The control bits of each mode register (the rest are sticky status flags).
#if defined(__SSE__)
constexpr unsigned long control = 0xffc0u;
#elif defined(__arm__)
constexpr unsigned long control = 0x0fffff60ul;
#else
constexpr unsigned long control = ~0ul;
#endif

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Kept out of the compiler's reach, so that the processor does the arithmetic.
volatile float tiny = 1e-20f, denormal = 1e-40f, big = 1e30f;

TEST(FlushDenormals, FlushesInsideAndRestoresTheCallersMode) {
  ASSERT_TRUE(brisolde::fpmode::present) << "no flush mode known for this processor";
  const unsigned long flush_bits = flush;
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

}  // namespace
