// Kernel costs of the reverb stages and damp~ without the host: one block per iteration.
#include "bound.h"

#include <memory>

#include "reverb/damp.h"
#include "reverb/mutetines.h"
#include "reverb/smear.h"
#include "reverb/tines.h"

namespace {

using namespace brisolde::reverb;

// The lines come cleared, as the host hands them over.
template <class State, class Init>
std::unique_ptr<State> make(Init init) {
  auto s = std::make_unique<State>();
  init(*s);
  return s;
}

// No recurrence shorter than a line (the shortest is 225 samples): bound by throughput.
template <class State>
void stage(benchmark::State& st, State& s) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  bound::run(st, n, {0, 0}, [&] {
    run(s, in.data(), out.data(), n, brisolde::cpu::wide());
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Tines(benchmark::State& st) {
  auto s = make<tines_state<left_tuning>>([](auto& t) { init(t); });
  stage(st, *s);
}
BENCHMARK(BM_Tines)->Arg(64)->Arg(1024);

// The eight low-passes are independent: per sample one multiply and one add
// (lp * damp, then the sum: one mul_add, ChainLowpass) on each, side by side.
// The lines' values enter the low-passes from memory, but the shortest line
// (225 samples) carries a value over far later than a sample.
constexpr bound::Chain lowpass_chain{.mul_add = 1};
void BM_Mutetines(benchmark::State& st) {
  auto s = make<mutetines_state<left_tuning>>([](auto& t) { init(t); });
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  bound::run(st, n, lowpass_chain, [&] {
    run(*s, in.data(), out.data(), n, brisolde::cpu::wide());
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Mutetines)->Arg(64)->Arg(1024);

// The four-lane form, taken where the processor has no AVX2.
void BM_MutetinesFourLanes(benchmark::State& st) {
  auto s = make<mutetines_state<left_tuning>>([](auto& t) { init(t); });
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  bound::run(st, n, lowpass_chain, [&] {
    run_lanes4(*s, in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_MutetinesFourLanes)->Arg(64);

void BM_Smear(benchmark::State& st) {
  auto s = make<smear_state<left_tuning>>([](auto&) {});
  stage(st, *s);
}
BENCHMARK(BM_Smear)->Arg(64)->Arg(1024);

// Per sample: band * f, + low, x - low, + band * -1.4, * f, + band: two
// multiplies and four adds, one after the other, each multiply passing to an
// add (two mul_adds and two adds).
void BM_Damp(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  damp_state s = {0, 0};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, n, {.add = 2, .mul_add = 2}, [&] {
    damp_run(f, s, in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Damp)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
