// Four (and where the processor has AVX2 eight) channels side by side on
// vector lanes give, channel by channel, the one-channel kernels' bits:
// damp~'s filter, duck~'s envelope and crumbler~'s high-pass, over block
// lengths that are and are not multiples of the lanes, every channel count
// from 1 to 17 (every group and tail), in place and not, with non-finite,
// huge and tiny inputs in one channel.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "distortion/crumbler.h"
#include "dynamics/duck.h"
#include "reverb/damp.h"

namespace crumbler = brisolde::distortion::crumbler;

namespace duck = brisolde::dynamics::duck;

using namespace brisolde;

namespace {

// Noise; on odd seeds with infinities, huge and tiny values, and with NaNs
// where asked (damp~ then takes the block one by one: see damp_run4).
std::vector<float> input(int n, unsigned seed, bool nans) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float odd[] = {inf, -inf, 1e30f, -3e19f, 1e-40f, -0.0f, 1e-20f, nans ? nan : 0.5f, nans ? -nan : 0.25f};
  for (int i = 0; i < 9 && 5 + 7 * i < n; i++)
    if (seed % 2) v[5 + 7 * i] = odd[i];
  return v;
}

struct Lanes {
  int n;
  bool in_place;
  bool nans;
};

const Lanes cases[] = {{64, false, false}, {64, true, false}, {1, false, false},  {3, true, false},
                       {67, false, false}, {4096, true, false}, {250, false, false}, {64, false, true},
                       {67, true, true}};

template <int W = 4, class Four, class One>
void check(Four four, One one) {
  for (const Lanes& c : cases) {
    std::vector<std::vector<float>> in(W), out(W), ref(W);
    for (int k = 0; k < W; k++) {
      in[k] = input(c.n, 11u * (unsigned)c.n + (unsigned)k, c.nans);
      ref[k].resize(c.n);
      out[k] = c.in_place ? in[k] : std::vector<float>(c.n);
    }
    const float* ip[W];
    float* op[W];
    for (int k = 0; k < W; k++) {
      ip[k] = c.in_place ? out[k].data() : in[k].data();
      op[k] = out[k].data();
    }
    float s1[W], s2[W];
    const float start1[4] = {0.1f, -0.2f, 0, 3}, start2[4] = {0, 0.5f, -1e-30f, 0.25f};
    for (int k = 0; k < W; k++) s1[k] = start1[k % 4] * (float)(1 + k / 4), s2[k] = start2[k % 4];
    float r1[W], r2[W];
    std::memcpy(r1, s1, sizeof s1);
    std::memcpy(r2, s2, sizeof s2);
    for (int block = 0; block < 3; block++) {  // states carried from block to block
      for (int k = 0; k < W; k++) one(r1[k], r2[k], in[k].data(), ref[k].data(), c.n);
      four(s1, s2, ip, op, c.n);
      for (int k = 0; k < W; k++) {
        for (int i = 0; i < c.n; i++)
          ASSERT_EQ(bits_of(out[k][i]), bits_of(ref[k][i])) << "n " << c.n << " channel " << k << " sample " << i;
        EXPECT_EQ(bits_of(s1[k]), bits_of(r1[k]));
        EXPECT_EQ(bits_of(s2[k]), bits_of(r2[k]));
      }
      for (int k = 0; k < W; k++) {
        in[k] = ref[k];  // the next block's input: this one's output
        if (c.in_place) out[k] = in[k];
        ip[k] = c.in_place ? out[k].data() : in[k].data();
        op[k] = out[k].data();
      }
    }
  }
}

// damp~'s states as the two runs of floats that check() carries.
template <int W, class Run>
auto damp_lanes(Run run) {
  return [run](float* low, float* band, const float* const* in, float* const* out, int n) {
    reverb::damp_state s[W];
    for (int k = 0; k < W; k++) s[k] = {low[k], band[k]};
    run(s, in, out, n);
    for (int k = 0; k < W; k++) low[k] = s[k].x_low, band[k] = s[k].x_band;
  };
}

auto damp_one(float f) {
  return [f](float& low, float& band, const float* in, float* out, int n) {
    reverb::damp_state s = {low, band};
    reverb::damp_run(f, s, in, out, n);
    low = s.x_low, band = s.x_band;
  };
}

TEST(ChannelLanes, DampFourChannelsAsOne) {
  for (float f : {0.0287f, 0.7f, 1.0f})
    check(damp_lanes<4>([f](reverb::damp_state* s, const float* const* in, float* const* out, int n) {
            reverb::damp_run4(f, s, in, out, n);
          }),
          damp_one(f));
}

#ifdef BRISOLDE_WIDE
TEST(ChannelLanes, DampEightChannelsAsOne) {
  if (!brisolde::cpu::wide()) GTEST_SKIP() << "no AVX2 here";
  for (float f : {0.0287f, 0.7f, 1.0f})
    check<8>(damp_lanes<8>([f](reverb::damp_state* s, const float* const* in, float* const* out, int n) {
               reverb::damp_run8(f, s, in, out, n);
             }),
             damp_one(f));
}
#endif

TEST(ChannelLanes, DuckFourKeysAsOne) {
  for (float depth : {0.0f, 18.0f})
    for (float coef : {0.9995f, 0.5f})
      check([=](float* env, float* gain, const float* const* in, float* const* out,
                int n) { duck::run4(depth, coef, env, gain, in, out, n); },
            [=](float& env, float& gain, const float* in, float* out, int n) {
              for (int i = 0; i < n; i++) out[i] = duck::step(in[i], depth, coef, env, gain);
            });
}

#ifdef BRISOLDE_WIDE
TEST(ChannelLanes, DuckEightKeysAsOne) {
  if (!brisolde::cpu::wide()) GTEST_SKIP() << "no AVX2 here";
  for (float depth : {0.0f, 18.0f})
    for (float coef : {0.9995f, 0.5f})
      check<8>([=](float* env, float* gain, const float* const* in, float* const* out,
                   int n) { duck::run8(depth, coef, env, gain, in, out, n); },
               [=](float& env, float& gain, const float* in, float* out, int n) {
                 for (int i = 0; i < n; i++) out[i] = duck::step(in[i], depth, coef, env, gain);
               });
}
#endif

// Channel counts 1 to 17, channel after channel in one buffer as the host lays
// them out: many(in, out, nch, n, states, wide) against one(in, out, n, state)
// on each channel alone, block after block. One channel (the middle one)
// carries the hostile samples; a NaN or an infinity there must leave the
// other channels' bits as they are.
template <class Many, class One>
void check_counts(Many many, One one) {
  const bool wides[] = {false, brisolde::cpu::wide()};
  for (bool wide : wides) {
    if (wide && !brisolde::cpu::wide()) continue;
    for (int nch = 1; nch <= 17; nch++)
      for (int n : {1, 3, 8, 9, 13, 64, 67})
        for (bool in_place : {false, true}) {
          const int hostile = nch / 2;
          std::vector<float> in((std::size_t)nch * n), out(in.size()), ref(in.size());
          for (int c = 0; c < nch; c++) {
            const std::vector<float> v = input(n, 2u * (unsigned)(c * 31 + n) + (c == hostile ? 1u : 0u), true);
            std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
          }
          std::vector<float> st(nch), rst(nch);
          for (int c = 0; c < nch; c++) st[c] = rst[c] = 0.01f * (float)(c % 5) - 0.02f;
          for (int block = 0; block < 3; block++) {
            for (int c = 0; c < nch; c++) one(&in[(std::size_t)c * n], &ref[(std::size_t)c * n], n, rst[c]);
            if (in_place) {
              out = in;
              many(out.data(), out.data(), nch, n, st.data(), wide);
            } else {
              many(in.data(), out.data(), nch, n, st.data(), wide);
            }
            for (int c = 0; c < nch; c++) {
              for (int i = 0; i < n; i++)
                ASSERT_EQ(bits_of(out[(std::size_t)c * n + i]), bits_of(ref[(std::size_t)c * n + i]))
                    << "wide " << wide << " channels " << nch << " n " << n << " in place " << in_place
                    << " block " << block << " channel " << c << " sample " << i;
              ASSERT_EQ(bits_of(st[c]), bits_of(rst[c])) << "channels " << nch << " n " << n << " channel " << c;
            }
            in = ref;  // the next block's input: this one's output
          }
        }
  }
}

TEST(ChannelLanes, CrumblerEveryChannelCountAsOne) {
  const float pole = crumbler::pole(44100.0f);
  struct {
    float mix, gate;
  } settings[] = {{0.7f, 0.2f}, {1.0f, 0.0f}, {0.0f, 0.2f}, {0.3f, 1.0f}};
  for (auto s : settings) {
    const float dry = 1.0f - s.mix, wet = crumbler::wet_scale * s.mix, gate = crumbler::offset + s.gate;
    check_counts(
        [=](const float* in, float* out, int nch, int n, float* last, bool wide) {
          crumbler::channels(in, out, nch, n, {dry, wet, gate, pole}, last, wide);
        },
        [=](const float* in, float* out, int n, float& last) {
          crumbler::block(in, out, n, {dry, wet, gate, pole}, last);
        });
  }
}

}  // namespace
