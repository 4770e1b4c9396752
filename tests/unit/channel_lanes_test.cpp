// Four (and for damp~ eight) channels side by side on vector lanes give,
// channel by channel, the one-channel kernels' bits: damp~'s filter and duck~'s envelope, over block
// lengths that are and are not multiples of four, in place and not, with
// non-finite, huge and tiny inputs.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dynamics/duck.h"
#include "reverb/damp.h"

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

TEST(ChannelLanes, DampFourChannelsAsOne) {
  for (float f : {0.0287f, 0.7f, 1.0f})
    check([f](float* low, float* band, const float* const* in, float* const* out,
              int n) { reverb::damp_run4(f, low, band, in, out, n); },
          [f](float& low, float& band, const float* in, float* out, int n) {
            reverb::damp_run(f, low, band, in, out, n);
          });
}

#ifdef BRISOLDE_REVERB_WIDE
TEST(ChannelLanes, DampEightChannelsAsOne) {
  if (!reverb::wide_lanes()) GTEST_SKIP() << "no AVX2 here";
  for (float f : {0.0287f, 0.7f, 1.0f})
    check<8>([f](float* low, float* band, const float* const* in, float* const* out,
                 int n) { reverb::damp_run8(f, low, band, in, out, n); },
             [f](float& low, float& band, const float* in, float* out, int n) {
               reverb::damp_run(f, low, band, in, out, n);
             });
}
#endif

TEST(ChannelLanes, DuckFourKeysAsOne) {
  for (float depth : {0.0f, 18.0f})
    for (float coef : {0.9995f, 0.5f})
      check([=](float* env, float* gain, const float* const* in, float* const* out,
                int n) { duck_run4(depth, coef, env, gain, in, out, n); },
            [=](float& env, float& gain, const float* in, float* out, int n) {
              for (int i = 0; i < n; i++) out[i] = duck_step(in[i], depth, coef, env, gain);
            });
}

}  // namespace
