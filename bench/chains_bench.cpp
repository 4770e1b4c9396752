// The chains the kernel benchmarks declare, each alone: a loop of just the
// operations that carry over from sample to sample, in the kernel's order,
// fed by the same kind of input. Each should run near its declared bound
// ("x bound" near 1): well above it, the chain declared is shorter than the
// kernel's real one, or counts an operation at less than its latency here;
// well below it, it counts more than the loop waits for.
//
// With --check (a test of make test) the program times each replica itself,
// the best of many short runs so that a busy machine does not fail it, and
// fails where one is more than twice its declared chain or less than half.
#include "kernel_chains.h"

#include <cstring>
#include <string>

#include "lanes.h"

namespace {

using brisolde::lanes4;

constexpr int n = 64;

// A replica: its name, its declared chain per sample, and one block of n
// samples of it (the state kept by the replica between blocks).
struct Replica {
  const char* name;
  bound::Chain chain;
  void (*block)(const float* in, float* out);
};

// The network's sections (quadpair~, hullgauge~, levelwarp~; run_pairs):
// each section's output memory goes through an add, a multiply and a subtract
// per pair of samples (the multiply and the subtract one mul_add, the add
// then taking the subtract's result on the same unit); a section's input is
// the previous section's output of the same pair, so only each section's own
// memory carries over.
//
// deep: with hullgauge~'s work on each group's outputs after them, which
// nothing carries over from: the magnitude's dependent products (two squares
// and their sum, the root's step: eight operations in all, one after the
// other). Not a longer chain, but a longer way from each group's input to
// its output, during which the group's operations wait in the processor's
// queues; it runs as fast as the sections alone where the processor keeps
// enough in flight.
template <bool deep>
void sections(const float* in, float* out) {
  static lanes4 state[8];  // between blocks; in registers within one
  lanes4 ym[4], xm[4];
  std::memcpy(ym, state, sizeof ym);
  std::memcpy(xm, state + 4, sizeof xm);
  const lanes4 c = {0.161758f, 0.479401f, 0.161758f, 0.479401f};
  for (int i = 0; i < n; i += 4) {
    lanes4 a = brisolde::load4(in + i), b = a * 0.5f;
    for (lanes4* x : {&a, &b})
      for (int s = 0; s < 4; s++) {
        const lanes4 y = ((ym[s] + *x) * c) - xm[s];
        xm[s] = *x;
        ym[s] = y;
        *x = y;
      }
    if constexpr (deep) {
      const lanes4 m = a * a + b * b;
      lanes4 t = m * -0.5f;
      t = t * 0.9f;
      t = t * 0.9f;
      t = t + 1.5f;
      t = t * 0.9f;
      brisolde::store4(out + i, t * m);
    } else {
      brisolde::store4(out + i, a + b);
    }
  }
  std::memcpy(state, ym, sizeof ym);
  std::memcpy(state + 4, xm, sizeof xm);
}

// The one-sample form (cfilters_step): the same sections, one sample at a
// time, each state set in memory at an index the sample's parity picks, so
// that a section's memory is stored and read back one set-update later.
// Measured, the first section's reads of a set wait for the last section's
// writes to it by the sample before: the set's whole pass of four sections,
// and one store and load, per pair of samples.
void one_sample(const float* in, float* out) {
  static float state[2][16];
  for (int i = 0; i < n; i++) {
    float* s = state[i & 1];
    float v = in[i], d = in[i] * 0.5f;
    for (int k = 0; k < 4; k++) {
      float y = ((s[4 * k + 1] + v) * 0.161758f) - s[4 * k];
      s[4 * k] = v;
      s[4 * k + 1] = y;
      v = y;
      float z = ((s[4 * k + 3] + d) * 0.479401f) - s[4 * k + 2];
      s[4 * k + 2] = d;
      s[4 * k + 3] = z;
      d = z;
    }
    out[i] = v + d;
  }
}

// levelwarp~'s envelope (finish): env * coef, then the maximum with the magnitude.
void envelope(const float* in, float* out) {
  static float kept = 0;  // between blocks; in a register within one
  float env = kept;
  const float coef = 0.9995f;
  for (int i = 0; i < n; i++) {
    const float m = in[i] > 0 ? in[i] : -in[i];
    env = env * coef;
    env = m > env ? m : env;
    out[i] = env;
  }
  kept = env;
}

// A one-pole low-pass (mutetines' combs on their lanes, crumbler~'s high-pass,
// duck~'s gain): x * a + state * b, the state's multiply then the add, one mul_add.
void lowpass(const float* in, float* out) {
  static float kept = 0;
  float s = kept;
  for (int i = 0; i < n; i++) {
    s = in[i] * 0.3f + s * 0.7f;
    out[i] = s;
  }
  kept = s;
}

// snipvoice~'s count (read_at) and levelwarp~'s fade weight: one add a sample.
void count(const float* in, float* out) {
  static float kept = 0;
  float k = kept;
  for (int i = 0; i < n; i++) {
    const float p = k * in[i];
    k = k + 1.0f;
    out[i] = p;
  }
  kept = k > 60000.0f ? 0 : k;
}

const Replica replicas[] = {
    {"ChainSections", chains::pairs, sections<false>},
    {"ChainSectionsDeep", chains::pairs, sections<true>},
    {"ChainOneSample", chains::one_sample, one_sample},
    {"ChainEnvelope", chains::envelope, envelope},
    {"ChainLowpass", chains::lowpass, lowpass},
    {"ChainCount", {.add = 1}, count},
};

void BM_Replica(benchmark::State& st, const Replica* r) {
  auto in = bound::noise(n);
  std::vector<float> out(n);
  bound::run(st, n, r->chain, [&] {
    r->block(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  });
}

// ns per sample of a replica: the best of 200 runs of 200 blocks.
double best_ns(const Replica& r) {
  auto in = bound::noise(n);
  std::vector<float> out(n);
  double best = 1e9;
  for (int k = 0; k < 200; k++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < 200; b++) {
      r.block(in.data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (200.0 * n));
  }
  return best;
}

int check() {
  int failures = 0;
  for (const Replica& r : replicas) {
    const double ns = best_ns(r), bound = r.chain.ns(), x = ns / bound;
    const bool ok = x <= 2.0 && x >= 0.5;
    std::printf("%s %s: %.2f ns/sample, chain %.2f, x %.2f\n", ok ? "ok  " : "FAIL", r.name, ns, bound, x);
    failures += !ok;
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return check();
  for (const Replica& r : replicas) benchmark::RegisterBenchmark(("BM_" + std::string(r.name)).c_str(), BM_Replica, &r);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
