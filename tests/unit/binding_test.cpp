// The binding's host-free parts: the Pd64 conversions between doubles and the
// kernels' floats, with and without the host's flush-to-zero mode, the
// message adapter that hands every float of a message over so converted, the
// per-channel states across channel-count changes, and the object template's
// perform routine around a body.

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
#include "object.h"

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

// An object of one signal in and out whose bodies count their runs: the
// template's routine, as dsp adds it, around them.
struct t_probe {
  t_object x_obj;
  t_float x_f;
  int32_t x_body;  // the body schedule picks
  int32_t x_runs[2];
  bind::ports<1, 1> x_io;
};
t_class* probe_class;

void probe_double(t_probe* x) {
  x->x_runs[0]++;
  for (int i = 0; i < x->x_io.n; i++) x->x_io.output(0, 0)[i] = x->x_io.input(0, 0)[i] * 2.0f;
}
void probe_negate(t_probe* x) {
  x->x_runs[1]++;
  for (int i = 0; i < x->x_io.n; i++) x->x_io.output(0, 0)[i] = -x->x_io.input(0, 0)[i];
}

struct probe_tilde {
  using type = t_probe;
  static constexpr auto klass = &probe_class;
  static constexpr auto perform = probe_double;
};
struct probe_two_tilde {
  using type = t_probe;
  static constexpr auto klass = &probe_class;
  static constexpr void (*routines[])(t_probe*) = {probe_double, probe_negate};
  static int schedule(const t_probe* x) { return x->x_body; }
};

// The signals of an object as its dsp method leaves them, `active` channels
// computed: on Pd64 the host's doubles and the object's float buffers, on
// Pd32 the host's vectors themselves.
struct ProbeSignals {
  static constexpr int n = 5;
  t_sample in[n] = {0.5, -1.0, 0.25, 3.0, (t_sample)0x1p-140};
  t_sample out[n] = {7, 7, 7, 7, 7};
  float fin[n], fout[n];

  void attach(t_probe& x, int active) {
    x.x_io.n = n;
    x.x_io.active = active;
    float* fi = bind::double_host ? fin : reinterpret_cast<float*>(in);
    float* fo = bind::double_host ? fout : reinterpret_cast<float*>(out);
    x.x_io.in[0] = {in, 1, fi, nullptr, 0};
    x.x_io.out[0] = {out, 1, fo, nullptr, 0};
  }
};

template <class D>
void run(t_probe& x) {
  t_int w[2] = {0, (t_int)&x};
  EXPECT_EQ(bind::object<D>::routine(&x)(w), w + 2);
}

// A body runs only on signals that have their float buffers; without them
// (a Pd64 buffer that could not be had) the outputs are silent. It runs with
// denormals flushed: the last input, a float denormal, counts as 0.
TEST(ObjectTemplate, TheBodyRunsOnlyWhereTheSignalsAreReady) {
  for (int active : {0, 1}) {
    t_probe x{};
    ProbeSignals sig;
    sig.attach(x, active);
    run<probe_tilde>(x);
    EXPECT_EQ(x.x_runs[0], active);
    for (int i = 0; i < ProbeSignals::n; i++) {
      const float doubled = i == ProbeSignals::n - 1 ? 0.0f : bind::to_float(sig.in[i]) * 2.0f;
      const double want = active ? bind::to_double(doubled) : 0.0;
      EXPECT_EQ(sig.out[i], want) << "active " << active << " sample " << i;
    }
  }
}

// Several bodies: the one schedule names, each dsp call; none where not ready.
TEST(ObjectTemplate, ScheduleNamesTheBody) {
  for (int body : {0, 1})
    for (int active : {0, 1}) {
      t_probe x{};
      x.x_body = body;
      ProbeSignals sig;
      sig.attach(x, active);
      run<probe_two_tilde>(x);
      EXPECT_EQ(x.x_runs[body], active) << body;
      EXPECT_EQ(x.x_runs[1 - body], 0) << body;
      const double want = !active ? 0.0 : body ? -sig.in[0] : sig.in[0] * 2;
      EXPECT_EQ(sig.out[0], want) << "body " << body << " active " << active;
    }
}

}  // namespace
