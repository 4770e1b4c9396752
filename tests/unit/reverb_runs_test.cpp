// The reverb stages' block forms (stretches, runs without a wrap, four and
// eight lanes, channels side by side and in groups) against the
// sample-by-sample recurrence, bit for bit: outputs,
// lines, states and positions, over block sequences that put stretch ends,
// lane groups and line wraps everywhere, with the output written over the
// input, hostile samples and controls changed between blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reverb/mutetines.h"
#include "reverb/smear.h"
#include "reverb/tines.h"

using namespace brisolde::reverb;
using brisolde::bits_of;

namespace {

// The sample-by-sample forms: ring buffers stepped one sample at a time.
template <class T>
void step_tines(tines_state<T>& s, const float* in, float* out, int n) {
  const auto buf = lines_of(s);
  const auto idx = positions_of(s);
  for (int i = 0; i < n; i++) {
    float x = reverb_input_guard(in[i] * input_gain), y[8], sum = 0.0f;
    for (int k = 0; k < 8; k++) {
      y[k] = buf[k][*idx[k]];
      sum = k == 0 ? y[0] : sum + y[k];
    }
    out[i] = comb_output_gate(sum);
    for (int k = 0; k < 8; k++) {
      buf[k][*idx[k]] = y[k] * s.x_feedback + x;
      *idx[k] = (*idx[k] + 1) % T::comb_lengths[k];
    }
    s.x_input = x;
  }
}

template <class T>
void step_mutetines(mutetines_state<T>& s, const float* in, float* out, int n) {
  const auto buf = lines_of(s);
  const auto lp = mutetines_state<T>::stores(s);
  const auto idx = positions_of(s);
  for (int i = 0; i < n; i++) {
    float x = reverb_input_guard(in[i] * input_gain), sum = *lp[0];
    for (int k = 1; k < 8; k++) sum = sum + *lp[k];
    out[i] = comb_output_gate(sum);
    for (int k = 0; k < 8; k++) {
      float& w = buf[k][*idx[k]];
      *lp[k] = w * s.x_attenuator + *lp[k] * s.x_damp;
      w = *lp[k] * s.x_feedback + x;
      *idx[k] = (*idx[k] + 1) % T::comb_lengths[k];
    }
    s.x_input = x;
  }
}

template <class T>
void step_smear(smear_state<T>& s, const float* in, float* out, int n) {
  const auto buf = lines_of(s);
  const auto idx = positions_of(s);
  for (int i = 0; i < n; i++) {
    float x = reverb_input_guard(in[i]);
    for (int k = 0; k < 4; k++) {
      float b = buf[k][*idx[k]];
      buf[k][*idx[k]] = b * allpass_feedback + x;
      x = b - x;
      *idx[k] = (*idx[k] + 1) % T::allpass_lengths[k];
    }
    out[i] = allpass_output_flush(x);
  }
}

// Blocks of every length from 1 up, odd ones, a stretch and a bit, and long
// ones: the first wraps of every line land inside groups and stretches.
const int blocks[] = {1, 2, 3, 5, 7, 4, 64, 65, 63, 13, 4096, 1, 9, 128, 31, 8, 2048, 6, 17, 1000};

std::vector<float> signal(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

// Runs `fast` and `slow` side by side on two copies of a state and expects
// the same bits everywhere after every block. `control` changes both copies
// alike between blocks.
template <class State, class Init, class Fast, class Slow, class Control>
void expect_same(const char* what, Init init, Fast fast, Slow slow, Control control) {
  auto a = std::make_unique<State>(), b = std::make_unique<State>();  // cleared like the host's memory
  init(*a);
  init(*b);
  unsigned seed = 1;
  for (int round = 0; round < 3; round++) {
    for (int n : blocks) {
      std::vector<float> in = signal(n, seed++);
      if (seed % 5 == 0) in[n / 2] = std::numeric_limits<float>::quiet_NaN();
      if (seed % 7 == 0) in[0] = -std::numeric_limits<float>::infinity();
      if (seed % 11 == 0) in[n - 1] = 3e30f;
      if (seed % 13 == 0) std::fill(in.begin(), in.end(), 0.0f);
      if (seed % 9 == 0) {
        control(*a, (float)(seed % 10) / 10.0f);
        control(*b, (float)(seed % 10) / 10.0f);
      }
      std::vector<float> out_a(n), out_b(n), io_a = in, io_b = in;
      fast(*a, in.data(), out_a.data(), n);
      slow(*b, in.data(), out_b.data(), n);
      for (int i = 0; i < n; i++)
        ASSERT_EQ(bits_of(out_a[i]), bits_of(out_b[i])) << what << ": block of " << n << ", sample " << i;
      // The output over the input, as the host may hand them.
      fast(*a, io_a.data(), io_a.data(), n);
      slow(*b, io_b.data(), io_b.data(), n);
      for (int i = 0; i < n; i++)
        ASSERT_EQ(bits_of(io_a[i]), bits_of(io_b[i])) << what << ": in place, block of " << n << ", sample " << i;
      ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(State)), 0) << what << ": states differ after a block of " << n;
    }
  }
}

template <class T>
void expect_all_forms(const char* tuning) {
  const std::string t = tuning;
  auto tines_control = [](tines_state<T>& s, float v) { set_decay(s, v); };
  auto mutetines_control = [](mutetines_state<T>& s, float v) {
    set_tone(s, v);
    set_decay(s, 1.0f - v);
  };
  for (bool wide : {false, brisolde::cpu::wide()}) {
    const std::string w = wide ? ", eight lanes" : ", four lanes";
    auto fast = [wide](auto& s, const float* i, float* o, int n) { run(s, i, o, n, wide); };
    expect_same<tines_state<T>>((t + " tines" + w).c_str(), [](auto& s) { init(s); }, fast, step_tines<T>,
                                tines_control);
    expect_same<mutetines_state<T>>((t + " mutetines" + w).c_str(), [](auto& s) { init(s); }, fast, step_mutetines<T>,
                                    mutetines_control);
    expect_same<smear_state<T>>((t + " smear" + w).c_str(), [](auto&) {}, fast, step_smear<T>, [](auto&, float) {});
  }
}

TEST(ReverbRuns, BlockFormsGiveTheSampleBySampleBits) {
  expect_all_forms<left_tuning>("left");
  expect_all_forms<right_tuning>("right");
}

// Every channel count from 1 to 17 through run_channels, as the objects run a
// multichannel signal (channel after channel in one buffer), against each
// channel stepped alone. The lines of all channels stand at the same
// positions, or (as after a channel count that grew while the signal ran) one
// channel's stand elsewhere. One channel carries NaNs, infinities and huge
// samples, which must change no other channel's bits.
template <class State, class Init, class Fast, class Slow>
void expect_channels(const char* what, Init init, Fast fast, Slow slow) {
  for (int nch = 1; nch <= 17; nch++) {
    std::unique_ptr<State[]> a(new State[nch]()), b(new State[nch]());  // cleared like the host's memory
    for (int c = 0; c < nch; c++) init(a[c]), init(b[c]);
    const int ahead = nch % 3 == 0 ? 0 : nch % 3 == 1 ? nch / 2 : -1;  // the channel that ran on alone
    if (ahead >= 0) {
      std::vector<float> v = signal(5, 99), o(5);
      slow(a[ahead], v.data(), o.data(), 5);
      slow(b[ahead], v.data(), o.data(), 5);
    }
    const int hostile = (nch - 1) / 2;
    unsigned seed = 1000u * (unsigned)nch;
    for (int n : {1, 7, 64, 67, 13, 4096, 3, 1000}) {
      for (bool in_place : {false, true}) {
        std::vector<float> in((std::size_t)nch * n), out(in.size()), ref(in.size());
        for (int c = 0; c < nch; c++) {
          std::vector<float> v = signal(n, seed++);
          if (c == hostile) {
            v[n / 2] = std::numeric_limits<float>::quiet_NaN();
            v[0] = -std::numeric_limits<float>::infinity();
            v[n - 1] = 3e30f;
          }
          std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
        }
        for (int c = 0; c < nch; c++) slow(b[c], &in[(std::size_t)c * n], &ref[(std::size_t)c * n], n);
        if (in_place) {
          out = in;
          fast(a.get(), nch, out.data(), out.data(), n);
        } else {
          fast(a.get(), nch, in.data(), out.data(), n);
        }
        for (int c = 0; c < nch; c++) {
          for (int i = 0; i < n; i++)
            ASSERT_EQ(bits_of(out[(std::size_t)c * n + i]), bits_of(ref[(std::size_t)c * n + i]))
                << what << ": " << nch << " channels, block of " << n << ", in place " << in_place << ", channel "
                << c << ", sample " << i;
          ASSERT_EQ(std::memcmp(&a[c], &b[c], sizeof(State)), 0)
              << what << ": " << nch << " channels, block of " << n << ", channel " << c << "'s state";
        }
      }
    }
  }
}

template <class T>
void expect_all_channels(const std::string& t) {
  for (bool wide : {false, brisolde::cpu::wide()}) {
    const std::string w = wide ? ", eight lanes" : ", four lanes";
    auto each = [wide](auto* s, int nch, const float* in, float* out, int n) {
      run_channels(s, nch, in, out, n, wide);
    };
    expect_channels<tines_state<T>>((t + " tines" + w).c_str(), [](auto& s) { init(s); }, each, step_tines<T>);
    expect_channels<smear_state<T>>((t + " smear" + w).c_str(), [](auto&) {}, each, step_smear<T>);
    expect_channels<mutetines_state<T>>((t + " mutetines" + w).c_str(), [](auto& s) { init(s); }, each,
                                        step_mutetines<T>);
  }
}

TEST(ReverbRuns, EveryChannelCountGivesEachChannelsBits) {
  expect_all_channels<left_tuning>("left");
  expect_all_channels<right_tuning>("right");
}

// Eight channels side by side in a group (reverb/groups.h), on eight lanes
// and on two vectors of four, against each channel run alone: channels whose
// lines stand at different positions before they are grouped, lanes with
// settings of their own, blocks of every tail length, one lane carrying
// NaNs, infinities and huge samples, the output over the input, and the
// states after ungrouping, which run on as the channels alone.

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// What a channel does from now on depends on its lines as seen from their
// positions, not on where the positions stand: the states compare so.
template <class State>
void expect_same_state(const State& a, const State& b, const std::string& what) {
  const auto la = lines_of(a), lb = lines_of(b);
  const auto pa = positions_of(a), pb = positions_of(b);
  for (int k = 0; k < State::count; k++) {
    const int L = State::lengths[k];
    for (int j = 0; j < L; j++) {
      const float x = la[k][((int)*pa[k] + j) % L], y = lb[k][((int)*pb[k] + j) % L];
      ASSERT_EQ(bits_of(x), bits_of(y)) << what << ": line " << k << ", " << j << " samples on";
    }
  }
  State a2 = a, b2 = b;  // the rest bit for bit
  clear_lines(a2);
  clear_lines(b2);
  ASSERT_EQ(std::memcmp(&a2, &b2, sizeof a2), 0) << what << ": settings or states";
}

// Blocks whose lengths leave every tail modulo four and eight, end stretches
// early and late, and cross the wraps of every line.
const int group_blocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 100, 4096, 13, 1000, 2048, 31};

// Channel c: history of its own before the group forms (its positions then
// differ from the others'), its own settings (set(s, c)), one hostile lane.
template <class State, class Set>
void expect_group_as_channels(const std::string& what, bool wide, Set set) {
  using Group = typename State::group;
  std::unique_ptr<State[]> s(new State[group_width]()), ref(new State[group_width]());
  std::unique_ptr<Group> g(new Group());  // cleared like the host's memory
  for (int c = 0; c < group_width; c++) {
    init(s[c]);
    set(s[c], c);
    const int ahead = c == 0 ? 5 : 37 * c + c * c;  // samples run alone, each channel another count
    std::vector<float> v = signal(ahead, 7u + (unsigned)c), o(ahead);
    run(s[c], v.data(), o.data(), ahead, false);
    ref[c] = s[c];
  }
  regroup(g.get(), 1, s.get());
  const int hostile = 5;
  unsigned seed = 100;
  for (int n : group_blocks)
    for (bool in_place : {false, true}) {
      std::vector<float> in((std::size_t)group_width * n), out(in.size()), want(in.size());
      for (int c = 0; c < group_width; c++) {
        std::vector<float> v = signal(n, seed++);
        if (c == hostile) {
          v[n / 2] = nan;
          v[0] = -inf;
          v[n - 1] = 3e30f;
          if (n > 8) v[7] = -nan, v[8] = inf;
          if (n > 2) v[1] = 2e19f, v[n - 2] = -700.0f;  // large, and below the guard's 2^65
        }
        std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
      }
      for (int c = 0; c < group_width; c++) run(ref[c], &in[(std::size_t)c * n], &want[(std::size_t)c * n], n, false);
      const float* ip[group_width];
      float* op[group_width];
      if (in_place) out = in;
      for (int c = 0; c < group_width; c++) {
        ip[c] = (in_place ? out.data() : in.data()) + (std::size_t)c * n;
        op[c] = out.data() + (std::size_t)c * n;
      }
      run_group(*g, s.get(), ip, op, n, wide);
      for (int c = 0; c < group_width; c++)
        for (int i = 0; i < n; i++)
          ASSERT_EQ(bits_of(out[(std::size_t)c * n + i]), bits_of(want[(std::size_t)c * n + i]))
              << what << ": block of " << n << ", in place " << in_place << ", lane " << c << ", sample " << i;
    }
  ungroup(s.get(), g.get(), 1);
  for (int c = 0; c < group_width; c++) expect_same_state(s[c], ref[c], what + ", lane " + std::to_string(c));
  // Alone again, each channel runs on as its twin.
  for (int c = 0; c < group_width; c++) {
    std::vector<float> v = signal(3000, 900u + (unsigned)c), a(v.size()), b(v.size());
    run(s[c], v.data(), a.data(), (int)v.size(), wide);
    run(ref[c], v.data(), b.data(), (int)v.size(), false);
    for (size_t i = 0; i < v.size(); i++)
      ASSERT_EQ(bits_of(a[i]), bits_of(b[i])) << what << ": lane " << c << " after ungrouping, sample " << i;
  }
}

template <class T>
void expect_groups(const std::string& tuning) {
  for (bool wide : {false, brisolde::cpu::wide()}) {
    const std::string w = wide ? ", eight lanes" : ", four lanes";
    expect_group_as_channels<tines_state<T>>(tuning + " tines" + w, wide,
                                             [](auto& s, int c) { set_decay(s, 0.1f * (float)c + 0.2f); });
    expect_group_as_channels<mutetines_state<T>>(tuning + " mutetines" + w, wide, [](auto& s, int c) {
      set_decay(s, 1.0f - 0.1f * (float)c);
      set_tone(s, 0.13f * (float)c);
    });
    expect_group_as_channels<smear_state<T>>(tuning + " smear" + w, wide, [](auto&, int) {});
  }
}

TEST(ReverbGroups, EachLaneGivesItsChannelsBits) {
  expect_groups<left_tuning>("left");
  expect_groups<right_tuning>("right");
}

// Every channel count from 1 to 17 as the objects run them: the channels of
// whole groups grouped, the rest as the stage runs them alone, against each
// channel stepped alone; one channel hostile; block after block, then
// ungrouped into the states the channels alone reach.
template <class State>
void expect_counts(const std::string& what, bool wide) {
  using Group = typename State::group;
  for (int nch = 1; nch <= 17; nch++) {
    const int groups = nch / group_width;
    std::unique_ptr<State[]> s(new State[nch]()), ref(new State[nch]());
    std::unique_ptr<Group[]> g(new Group[groups > 0 ? groups : 1]());
    for (int c = 0; c < nch; c++) init(s[c]), init(ref[c]);
    regroup(g.get(), groups, s.get());
    const int hostile = (nch - 1) / 2;
    unsigned seed = 31u * (unsigned)nch;
    for (int n : {1, 7, 64, 67, 13, 4096, 3, 1000})
      for (bool in_place : {false, true}) {
        std::vector<float> in((std::size_t)nch * n), out(in.size()), want(in.size());
        for (int c = 0; c < nch; c++) {
          std::vector<float> v = signal(n, seed++);
          if (c == hostile) v[n / 2] = nan, v[0] = -inf, v[n - 1] = 3e30f, v[n / 3] = -2e19f;
          std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
        }
        for (int c = 0; c < nch; c++) run(ref[c], &in[(std::size_t)c * n], &want[(std::size_t)c * n], n, false);
        if (in_place) {
          out = in;
          run_channels(s.get(), g.get(), groups, nch, out.data(), out.data(), n, wide);
        } else {
          run_channels(s.get(), g.get(), groups, nch, in.data(), out.data(), n, wide);
        }
        for (int c = 0; c < nch; c++)
          for (int i = 0; i < n; i++)
            ASSERT_EQ(bits_of(out[(std::size_t)c * n + i]), bits_of(want[(std::size_t)c * n + i]))
                << what << ": " << nch << " channels, block of " << n << ", in place " << in_place << ", channel " << c
                << ", sample " << i;
      }
    ungroup(s.get(), g.get(), groups);
    for (int c = 0; c < nch; c++)
      expect_same_state(s[c], ref[c], what + ": " + std::to_string(nch) + " channels, channel " + std::to_string(c));
  }
}

template <class T>
void expect_all_counts(const std::string& tuning) {
  for (bool wide : {false, brisolde::cpu::wide()}) {
    const std::string w = wide ? ", eight lanes" : ", four lanes";
    expect_counts<tines_state<T>>(tuning + " tines" + w, wide);
    expect_counts<mutetines_state<T>>(tuning + " mutetines" + w, wide);
    expect_counts<smear_state<T>>(tuning + " smear" + w, wide);
  }
}

TEST(ReverbGroups, EveryChannelCountGivesEachChannelsBits) {
  expect_all_counts<left_tuning>("left");
  expect_all_counts<right_tuning>("right");
}

}  // namespace
