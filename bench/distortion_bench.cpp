// Kernel cost of crumbler~ without the host: one block per iteration.
#include "kernel_chains.h"

#include "distortion/crumbler.h"

namespace crumbler = brisolde::distortion::crumbler;

namespace {

void BM_Crumbler(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  // Zeroed once per run, outside the timed body, so the blocks do not reset it.
  float last = 0;
  const float pole = crumbler::pole(44100.0f);
  // The elapsed time is divided by iterations times n, so blocks of 64 and 1024 both report ns per
  // sample.
  bound::run(st, n, chains::crumbler, [&] {
    crumbler::block(in.data(), out.data(), n, {0.5f, 0.5f * crumbler::wet_scale, crumbler::default_gate, pole}, last);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Crumbler)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
