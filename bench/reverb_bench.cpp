// Kernel costs of the reverb stages and damp~ without the host: one block per iteration.
#include "kernel_chains.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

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

// The suspicion that the loads of one group of samples wait on the stores of
// the group before where their addresses agree in their low twelve bits
// (which the processor compares first): the same block of 64 samples with
// the eight lines' positions set before each block so that line k's slot
// lies k * d bytes after line 0's, modulo 4096 (Arg 1: d; 0, all eight
// agree; -32, each line's next group of eight agrees with this group of the
// line before; 512, spread over the 4096). First the bits: a bank placed so
// and its twin placed otherwise, the same contents seen from their
// positions, must give the same output.
template <class State>
bool place(State& s, int d, int n) {
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  const auto first = (std::uintptr_t)line[0];
  for (int k = 0; k < State::count; k++) {
    const long want = (long)((first + (std::uintptr_t)((long)k * d + 4096L * State::count)) & 4095u);
    const long have = (long)((std::uintptr_t)line[k] & 4095u);
    const long ahead = ((want - have) % 4096 + 4096) % 4096;
    if (ahead % (long)sizeof(float) != 0 || ahead / 4 + n > State::lengths[k]) return false;
    *pos[k] = (int)(ahead / 4);
  }
  return true;
}

// b as a, its lines turned to b's positions (mutetines' low-passes and
// settings copied too).
template <class State>
void twin(State& b, const State& a) {
  const auto pb = positions_of(b);
  std::remove_reference_t<decltype(*pb[0])> at[State::count];
  for (int k = 0; k < State::count; k++) at[k] = *pb[k];
  b = a;
  const auto la = lines_of(a);
  const auto lb = lines_of(b);
  const auto pa = positions_of(a);
  for (int k = 0; k < State::count; k++) {
    const int L = State::lengths[k];
    for (int j = 0; j < L; j++) lb[k][((int)at[k] + j) % L] = la[k][((int)*pa[k] + j) % L];
    *pb[k] = at[k];
  }
}

// The block of Args (n, d) with the lines' positions set by at(state, d, n,
// twin) before each block (twin: the twin's, elsewhere), the bits checked
// first.
template <class State, class At>
void placed(benchmark::State& st, bound::Chain chain, At at_place) {
  const int n = (int)st.range(0), d = (int)st.range(1);
  auto s = make<State>([](auto& t) { init(t); }), other = make<State>([](auto& t) { init(t); });
  auto in = bound::noise(n);
  std::vector<float> out(n), again(n);
  const bool wide = brisolde::cpu::wide();
  for (int b = 0; b < 50; b++) run(*s, in.data(), out.data(), n, wide);  // something in the lines
  if (!at_place(*s, d, n, false) || !at_place(*other, d, n, true)) {
    st.SkipWithError("no such placement");
    return;
  }
  twin(*other, *s);
  for (int b = 0; b < 40; b++) {
    auto x = bound::noise(n, 7u + (unsigned)b);
    run(*s, x.data(), out.data(), n, wide);
    run(*other, x.data(), again.data(), n, wide);
    if (std::memcmp(out.data(), again.data(), sizeof(float) * (std::size_t)n) != 0) {
      st.SkipWithError("the output changed with the lines' placement");
      return;
    }
  }
  at_place(*s, d, n, false);
  const auto pos = positions_of(*s);
  std::remove_reference_t<decltype(*pos[0])> at[State::count];
  for (int k = 0; k < State::count; k++) at[k] = *pos[k];
  bound::run(st, n, chain, [&] {
    for (int k = 0; k < State::count; k++) *pos[k] = at[k];
    run(*s, in.data(), out.data(), n, wide);
    benchmark::DoNotOptimize(out.data());
  });
}

void placements(benchmark::internal::Benchmark* b) { b->Args({64, 0})->Args({64, -32})->Args({64, 512}); }

// The twin at 512 - d.
template <class State>
bool placed_at(State& s, int d, int n, bool twin) {
  return place(s, twin ? 512 - d : d, n);
}

void BM_MutetinesPlaced(benchmark::State& st) {
  placed<mutetines_state<left_tuning>>(st, chains::lowpass, placed_at<mutetines_state<left_tuning>>);
}
BENCHMARK(BM_MutetinesPlaced)->Apply(placements);

void BM_TinesPlaced(benchmark::State& st) { placed<tines_state<left_tuning>>(st, {0, 0}, placed_at<tines_state<left_tuning>>); }
BENCHMARK(BM_TinesPlaced)->Apply(placements);

void BM_Smear(benchmark::State& st) {
  auto s = make<smear_state<left_tuning>>([](auto&) {});
  stage(st, *s);
}
BENCHMARK(BM_Smear)->Arg(64)->Arg(1024);

// What the diffusor's wraps cost: the same block of 64 with the four lines'
// positions set before each block to where no line wraps in it (Arg 1: the
// first line's position; line k's 16 * k after it; the twin's 4 further on),
// against Smear/64, whose lines wrap in three blocks of four. The branches
// that split a stretch at a wrap are then taken the same way in every block.
bool held_at(smear_state<left_tuning>& s, int d, int n, bool twin) {
  const auto pos = positions_of(s);
  for (int k = 0; k < allpass_count; k++) {
    *pos[k] = d + (twin ? 4 : 0) + 16 * k;
    if (*pos[k] + n > left_tuning::allpass_lengths[k]) return false;
  }
  return true;
}

void BM_SmearHeld(benchmark::State& st) { placed<smear_state<left_tuning>>(st, {0, 0}, held_at); }
BENCHMARK(BM_SmearHeld)->Args({64, 0})->Args({64, 100});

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
