// Kernel costs of the reverb stages and damp~ without the host: one block per iteration.
#include "kernel_chains.h"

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

void BM_Mutetines(benchmark::State& st) {
  auto s = make<mutetines_state<left_tuning>>([](auto& t) { init(t); });
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  bound::run(st, n, chains::lowpass, [&] {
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
  bound::run(st, n, chains::lowpass, [&] {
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

void BM_Damp(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  damp_state s = {0, 0};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, n, chains::damp, [&] {
    damp_run(f, s, in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Damp)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
