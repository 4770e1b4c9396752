// Kernel costs of levelwarp~, duck~ and grindle~ without the host: one block per iteration.
#include "kernel_chains.h"

#include "dynamics/duck.h"
#include "dynamics/grindle.h"
#include "dynamics/levelwarp.h"
#include "tests/lib/models/levelwarp_model.h"

namespace grindle = brisolde::dynamics::grindle;

namespace duck = brisolde::dynamics::duck;

namespace {

// The state run_block works on, as in the object, at amount 0.7 and decay 0.5.
struct Warp : WarpModel {
  Warp() {
    s.x_blocksize = 64;
    s.x_amount = 0.7f;
    warp::levelwarp_fill_table(s.x_table, s.x_amount, s.x_dBpoint);
    s.x_decaycoef = warp::decay_coef(0.5f, 44100.0f);
  }
};

void BM_Levelwarp(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  Warp x;
  bound::run(st, n, chains::envelope, [&] {
    x.block(in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Levelwarp)->Arg(64)->Arg(1024);

// A crossfade into bypass that never ends: the fade adds on top of the
// processing. Its weights (b + step, c - step, a compare and a branch that
// always goes the same way) are one add a sample: the envelope's chain stays
// the longest.
void BM_LevelwarpCrossfade(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> out(n);
  Warp x;
  bound::run(st, n, chains::envelope, [&] {
    x.s.x_bypass = warp::to_bypass;
    x.s.x_fade = 0.25f;
    x.block(in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_LevelwarpCrossfade);

// step, sample by sample (its chain: chains::duck).
void BM_Duck(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  const float depth = 20.0f, coef = duck::coef(0.5f, 44100.0f);
  float env = 0, gain = 0;
  bound::run(st, n, chains::duck, [&] {
    for (int i = 0; i < n; i++) out[i] = duck::step(in[i], depth, coef, env, gain);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Duck)->Arg(64)->Arg(1024);

struct Shape {
  float table[grindle::table_size];
  float factor = 10.0f, scale, exponent;
  Shape() {
    scale = grindle::scale_of(factor);
    exponent = grindle::exponent_of(factor, grindle::point(-20.0f), scale);
    grindle::fill(table, factor, scale, exponent);
  }
  operator grindle::curve() const { return {table, factor, scale, exponent}; }
};

// grindle~'s blocks over `in`, one block of all of it per iteration. No
// recurrence: bound by throughput.
void lanes_block(benchmark::State& st, const std::vector<float>& in) {
  const int n = (int)in.size();
  std::vector<float> out(n);
  Shape s;
  bound::run(st, n, {0, 0}, [&] {
    grindle::block(s, in.data(), out.data(), n, brisolde::cpu::wide());
    benchmark::DoNotOptimize(out.data());
  });
}

// Arg: amplitude (1 stays in the table, 4 half outside it).
void BM_Grindle(benchmark::State& st) { lanes_block(st, bound::noise(64, 1, (float)st.range(0))); }
BENCHMARK(BM_Grindle)->Arg(1)->Arg(4);

// Grindle/4's input in order of magnitude: the same samples and the same
// work, but the lanes that take the direct formula come together, so that
// the branches that pick them are predicted.
void BM_GrindleSorted(benchmark::State& st) {
  auto in = bound::noise(64, 1, 4.0f);
  std::sort(in.begin(), in.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  lanes_block(st, in);
}
BENCHMARK(BM_GrindleSorted);

// A long block: the lanes without the cost of a call per 64 samples.
void BM_GrindleLong(benchmark::State& st) { lanes_block(st, bound::noise(1024)); }
BENCHMARK(BM_GrindleLong);

// The four-lane form, taken where the processor has no AVX2, and the sample-by-sample form.
void BM_GrindleFourLanes(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> out(n);
  Shape s;
  bound::run(st, n, {0, 0}, [&] {
    grindle::four_lanes(s, in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_GrindleFourLanes);

void BM_GrindleOneByOne(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> out(n);
  Shape s;
  bound::run(st, n, {0, 0}, [&] {
    for (int i = 0; i < n; i++) out[i] = grindle::shape(in[i], s.table, s.factor, s.scale, s.exponent);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_GrindleOneByOne);

// The C library's functions of grindle~'s direct formula alone, on the
// samples of Grindle/4's input that take it (magnitude 2 or more, 35 of the
// 64), per call. Each function is called as the formula calls it: atanf on
// the magnitude times the factor, powf on that arctangent times the scale and
// on the exponent. Arg 0: the calls independent of each other (their
// throughput); 1: each call's argument takes the result of the call before
// through a bit operation that keeps the argument's bits (its latency, with
// that and and or).
struct Direct {
  Shape s;
  std::vector<float> in, atan_arg, pow_arg;  // the samples; atanf's and powf's arguments
  Direct() {
    for (float v : bound::noise(64, 1, 4.0f))
      if (std::fabs(v) >= grindle::table_limit) in.push_back(v);
    for (float v : in) {
      atan_arg.push_back(grindle::magnitude(v) * s.factor);
      pow_arg.push_back(atanf(atan_arg.back()) * s.scale);
    }
  }
};

// x's own bits, after r: r's bits and-ed with zero (all clear) are or-ed in.
inline __attribute__((always_inline)) float after(float x, float r, float zero) {
#if defined(__SSE2__)
  asm("andps %1, %0" : "+x"(r) : "x"(zero));
  asm("orps %1, %0" : "+x"(x) : "x"(r));
  return x;
#else
  return brisolde::float_of(brisolde::bits_of(x) | (brisolde::bits_of(r) & brisolde::bits_of(zero)));
#endif
}

// f over args, into out: independent calls (Arg 0) or each call's argument
// after the result of the one before (Arg 1, declaring `chain`, the chain of
// one call where it is known); either gives f(args[i]).
template <class F>
void calls(benchmark::State& st, const std::vector<float>& args, F f, bound::Chain chain = {}) {
  const bool chained = st.range(0) != 0;
  const int n = (int)args.size();
  std::vector<float> out(n);
  float zero = 0.0f;
  bound::hide(zero);
  bound::run(st, n, chained ? chain : bound::Chain{}, [&] {
    if (chained) {
      float r = 0.0f;
      for (int i = 0; i < n; i++) out[i] = r = f(after(args[i], r, zero));
    } else {
      for (int i = 0; i < n; i++) out[i] = f(args[i]);
    }
    benchmark::DoNotOptimize(out.data());
  });
  for (int i = 0; i < n; i++)
    if (brisolde::bits_of(out[i]) != brisolde::bits_of(f(args[i]))) {
      st.SkipWithError("the chain changed an argument's bits");
      return;
    }
}

// atanf's chain for these arguments (all above 2.4375), read from the C
// library's code (x86-64, Debian 12): x = -1/x, a division; z = x * x, w =
// z * z; two polynomials in w side by side, the longer five steps of a
// multiply and an add; its product with z, the sum with the other, the
// product with x, and three subtractions. The and and the or that chain
// the calls are not counted.
constexpr bound::Chain atanf_chain{.add = 4, .mul = 4, .mul_add = 5, .div = 1};

void BM_GrindleAtanf(benchmark::State& st) {
  Direct d;
  calls(st, d.atan_arg, [](float x) { return atanf(x); }, atanf_chain);
}
BENCHMARK(BM_GrindleAtanf)->Arg(0)->Arg(1);

void BM_GrindlePowf(benchmark::State& st) {
  Direct d;
  const float e = d.s.exponent;
  // powf's chain goes through the integer unit, table loads and double
  // precision, kinds bound.h does not time: none is declared.
  calls(st, d.pow_arg, [e](float x) { return powf(x, e); });
}
BENCHMARK(BM_GrindlePowf)->Arg(0)->Arg(1);

// The whole direct formula as the sample-by-sample form takes it (shape,
// its test of the magnitude and its sign included) on the same samples, each
// sample's powf after its atanf: as the lanes did it before they left these
// samples to two passes (GrindleDirectStaged).
void BM_GrindleDirect(benchmark::State& st) {
  Direct d;
  const grindle::curve c = d.s;
  calls(st, d.in, [c](float v) { return c(v); });
}
BENCHMARK(BM_GrindleDirect)->Arg(0)->Arg(1);

// The same formula in two passes over the samples, as the lanes leave their
// samples of 2 or more to it: every atanf, then every powf, the calls of a
// pass independent of each other.
void BM_GrindleDirectStaged(benchmark::State& st) {
  Direct d;
  const int n = (int)d.in.size();
  std::vector<float> t(n), out(n);
  const Shape& s = d.s;
  bound::run(st, n, {0, 0}, [&] {
    for (int i = 0; i < n; i++) t[i] = grindle::direct_atan(grindle::magnitude(d.in[i]), s.factor);
    for (int i = 0; i < n; i++) out[i] = grindle::direct_power(d.in[i], t[i], s.scale, s.exponent);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_GrindleDirectStaged);

}  // namespace

BENCHMARK_MAIN();
