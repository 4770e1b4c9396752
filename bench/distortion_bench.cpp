// Kernel cost of crumbler~ without the host: one block per iteration.
#include "bound.h"

#include "distortion/crumbler.h"

namespace crumbler = brisolde::distortion::crumbler;

namespace {

// Per sample: the high-pass's multiply and add (pole * f + b * wet: one
// mul_add, ChainLowpass).
void BM_Crumbler(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  float last = 0;
  const float pole = crumbler::pole(44100.0f);
  bound::run(st, n, {.mul_add = 1}, [&] {
    crumbler::block(in.data(), out.data(), n, {0.5f, 0.5f * crumbler::wet_scale, crumbler::default_gate, pole}, last);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Crumbler)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
