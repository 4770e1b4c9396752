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

}  // namespace

BENCHMARK_MAIN();
