// The binding's host-free parts: the Pd64 conversions between doubles and the
// kernels' floats, with and without the host's flush-to-zero mode, the
// message adapter that hands every float of a message over so converted, and
// the per-channel states across channel-count changes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "binding.h"

using namespace brisolde;

namespace {

// The hardware's conversions with denormals kept: the reference.
float plain_float(double d) { return (float)d; }
double plain_double(float f) { return (double)f; }

std::vector<float> special_floats() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.5f,
                          1e-38f,
                          1.17549435e-38f,
                          3.4028235e38f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (std::uint32_t u : {0x00000001u, 0x00000002u, 0x00400000u, 0x007fffffu, 0x807fffffu, 0x80000001u})
    v.push_back(float_of(u));
  std::mt19937 g(3);
  for (int i = 0; i < 2000; i++) v.push_back(float_of(g()));
  return v;
}

// Doubles in and around the float denormals, and on rounding ties.
std::vector<double> special_doubles() {
  std::vector<double> v = {0x1p-149,
                           0x1p-150,
                           0x1.8p-150,
                           0x1.0000001p-150,
                           0x3p-150,
                           0x5p-150,
                           0x1p-126,
                           0x1.fffffep-127,
                           0x1.ffffffp-127,
                           0x1.fffffe8p-127,
                           1e-300,
                           -1e-300,
                           1e300,
                           -1e300,
                           1e-320,
                           0.1,
                           -2.5e-39,
                           16777217.0,
                           0x1.ffffffp127,
                           -0x1.ffffffp127,
                           0x1.fffffefffffffp127,
                           0x1.fffffep127,
                           1e39};
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> e(-160.0, -120.0);
  for (int i = 0; i < 4000; i++) v.push_back((g() & 1 ? -1.0 : 1.0) * std::exp2(e(g)));
  return v;
}

struct FlushMode {
#if defined(__SSE__) || defined(__x86_64__)
  unsigned saved = _mm_getcsr();
  explicit FlushMode(bool on) { _mm_setcsr(on ? (saved | 0x8040u) : (saved & ~0x8040u)); }
  ~FlushMode() { _mm_setcsr(saved); }
#else
  explicit FlushMode(bool) {}
#endif
};

TEST(Binding, FloatsReachDoublesAndBackWithEveryBit) {
  for (bool flush : {false, true}) {
    auto fs = special_floats();
    std::vector<double> want(fs.size());
    {
      FlushMode off(false);
      for (size_t i = 0; i < fs.size(); i++) want[i] = plain_double(fs[i]);
    }
    FlushMode mode(flush);
    for (size_t i = 0; i < fs.size(); i++) {
      const double d = bind::to_double(fs[i]);
      if (std::isnan(fs[i])) {
        EXPECT_TRUE(std::isnan(d));
        continue;
      }
      std::uint64_t a, b;
      std::memcpy(&a, &d, 8);
      std::memcpy(&b, &want[i], 8);
      EXPECT_EQ(a, b) << "float bits " << std::hex << bits_of(fs[i]) << " flush " << flush;
      EXPECT_EQ(bits_of(bind::to_float(d)), bits_of(fs[i])) << std::hex << bits_of(fs[i]) << " flush " << flush;
    }
  }
}

TEST(Binding, DoublesRoundToFloatsAsTheHardwareWithoutFlushing) {
  auto ds = special_doubles();
  std::vector<float> want(ds.size());
  {
    FlushMode off(false);
    for (size_t i = 0; i < ds.size(); i++) want[i] = plain_float(ds[i]);
  }
  for (bool flush : {false, true}) {
    FlushMode mode(flush);
    for (size_t i = 0; i < ds.size(); i++) {
      // Double denormals (1e-320) are zero to the flushing host: they round to 0 either way.
      EXPECT_EQ(bits_of(bind::to_float(ds[i])), bits_of(want[i])) << ds[i] << " flush " << flush;
    }
  }
  EXPECT_EQ(bind::to_float(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(bits_of(bind::to_float(-1e-300)), 0x80000000u);
}

// What a handler was given, beside a symbol that must pass untouched.
struct Given {
  float a, b;
  t_symbol* s;
};
void take_one(Given* g, float a) { g->a = a; }
void take_two(Given* g, float a, float b) { g->a = a, g->b = b; }
void take_float_symbol(Given* g, float a, t_symbol* s) { g->a = a, g->s = s; }

TEST(Binding, EveryFloatOfAMessageArrivesAsTheDoublesNearestFloat) {
  auto ds = special_doubles();
  std::vector<float> want(ds.size());
  {
    FlushMode off(false);
    for (size_t i = 0; i < ds.size(); i++) want[i] = plain_float(ds[i]);
  }
  t_symbol name{};
  for (bool flush : {false, true}) {
    FlushMode mode(flush);
    for (size_t i = 0; i < ds.size(); i++) {
      const size_t j = (i * 7 + 3) % ds.size();  // the second float: another case
      Given g{};
      bind::float_method<take_one>::call(&g, ds[i]);
      EXPECT_EQ(bits_of(g.a), bits_of(want[i])) << ds[i] << " flush " << flush;
      g = Given{};
      bind::float_method<take_two>::call(&g, ds[i], ds[j]);
      EXPECT_EQ(bits_of(g.a), bits_of(want[i])) << ds[i] << " flush " << flush;
      EXPECT_EQ(bits_of(g.b), bits_of(want[j])) << ds[j] << " flush " << flush;
      g = Given{};
      bind::float_method<take_float_symbol>::call(&g, ds[j], &name);
      EXPECT_EQ(bits_of(g.a), bits_of(want[j])) << ds[j] << " flush " << flush;
      EXPECT_EQ(g.s, &name);
    }
  }
}

struct State {
  int id;
  float level;
};

TEST(Binding, ChannelsKeepTheirStatesAndNewOnesStartFresh) {
  bind::channels<State> ch{};
  int made = 0;
  auto fresh = [&](State& s) {
    EXPECT_EQ(s.id, 0);  // handed over zeroed
    s.id = ++made;
  };
  ASSERT_TRUE(ch.resize(1, fresh));
  ASSERT_TRUE(ch.resize(4, fresh));
  ch[2].level = 0.5f;
  ASSERT_TRUE(ch.resize(3, fresh));
  ASSERT_TRUE(ch.resize(5, fresh));
  const int want[] = {1, 2, 3, 5, 6};
  ASSERT_EQ(ch.size(), 5);
  for (int c = 0; c < 5; c++) EXPECT_EQ(ch[c].id, want[c]) << c;
  EXPECT_EQ(ch[2].level, 0.5f);
  ASSERT_TRUE(ch.resize(5, fresh));  // same count: nothing made
  EXPECT_EQ(made, 6);
  ch.release();
  EXPECT_EQ(ch.size(), 0);
}

}  // namespace
