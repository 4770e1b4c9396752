// Eight channels of a reverb stage side by side (reverb/groups.h), on eight
// lanes and on two vectors of four, against each channel run alone, bit for
// bit: channels whose lines stand at different positions before they are
// grouped, lanes with settings of their own, blocks of every tail length,
// one lane carrying NaNs, infinities and huge samples, the output over the
// input, and the states after ungrouping, which run on as the channels alone.

#include <gtest/gtest.h>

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

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> noise(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

// What a channel does from now on depends on its lines as seen from their
// positions, not on where the positions stand: the states compare so.
template <class State>
void expect_same_state(const State& a, const State& b, const std::string& what) {
  constexpr auto at = line_starts(State::lengths);
  for (int k = 0; k < State::count; k++) {
    const int L = State::lengths[k];
    for (int j = 0; j < L; j++) {
      const float x = a.line[at[k] + ((int)a.pos[k] + j) % L], y = b.line[at[k] + ((int)b.pos[k] + j) % L];
      ASSERT_EQ(bits_of(x), bits_of(y)) << what << ": line " << k << ", " << j << " samples on";
    }
  }
  State a2 = a, b2 = b;  // the rest bit for bit
  for (int k = 0; k < State::count; k++) a2.pos[k] = b2.pos[k] = 0;
  std::fill(std::begin(a2.line), std::end(a2.line), 0.0f);
  std::fill(std::begin(b2.line), std::end(b2.line), 0.0f);
  ASSERT_EQ(std::memcmp(&a2, &b2, sizeof a2), 0) << what << ": settings or states";
}

// Blocks whose lengths leave every tail modulo four and eight, end stretches
// early and late, and cross the wraps of every line.
const int blocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 100, 4096, 13, 1000, 2048, 31};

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
    std::vector<float> v = noise(ahead, 7u + (unsigned)c), o(ahead);
    run(s[c], v.data(), o.data(), ahead, false);
    ref[c] = s[c];
  }
  regroup(g.get(), 1, s.get());
  const int hostile = 5;
  unsigned seed = 100;
  for (int n : blocks)
    for (bool in_place : {false, true}) {
      std::vector<float> in((std::size_t)group_width * n), out(in.size()), want(in.size());
      for (int c = 0; c < group_width; c++) {
        std::vector<float> v = noise(n, seed++);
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
    std::vector<float> v = noise(3000, 900u + (unsigned)c), a(v.size()), b(v.size());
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
          std::vector<float> v = noise(n, seed++);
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
