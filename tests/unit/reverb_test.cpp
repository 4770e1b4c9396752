// The reverb tuning, guards and laws, and the comb banks and diffusors of both
// tunings, without the host. Each stage is checked against a plain model of
// its recurrence written over whole signals (no ring buffers), bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "reverb/mutetines.h"
#include "reverb/smear.h"
#include "reverb/tines.h"
#include "reverb/tuning.h"

using namespace brisolde::reverb;
using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Signal = std::vector<float>;

// Needs n of at least 1, because sample 0 is written without a check.
Signal impulse(long n, float v = 1.0f) {
  Signal s(n, 0.0f);
  s[0] = v;
  return s;
}

// The fixed seed makes a run repeatable. The uniform distribution may give other values with
// another standard library, which does no harm: both sides of a comparison are fed the same
// signal, and no expected number is taken from the noise.
Signal noise(long n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Signal s(n);
  for (auto& x : s) x = u(g);
  return s;
}

// Returns -1 when the signals agree in every bit, otherwise the index of the first sample that
// differs. Signals of unequal length return the shorter length without any sample being compared.
// Because bits are compared, +0 and -0 count as different, and a NaN matches only the same NaN
// pattern.
long first_difference(const Signal& a, const Signal& b) {
  if (a.size() != b.size()) return (long)std::min(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++)
    if (bits_of(a[i]) != bits_of(b[i])) return (long)i;
  return -1;
}

// A stage of either tuning on the heap (value-initialised: cleared like the
// host's memory), run over a signal in blocks of the given size.
template <class State>
struct Stage {
  std::unique_ptr<State> s = std::make_unique<State>();
  bool wide = brisolde::cpu::wide();
  // The state lives on between calls, so a second call continues the signal where the first one
  // ended. The last block may be short: 9000 samples in blocks of 64 make 140 full blocks and one
  // of 40. The block size must be positive or the loop never advances.
  Signal process(const Signal& in, int block) {
    Signal out(in.size());
    for (size_t i = 0; i < in.size(); i += block) {
      int n = (int)std::min<size_t>(block, in.size() - i);
      run(*s, in.data() + i, out.data() + i, n, wide);
    }
    return out;
  }
};

// The comb banks need init on top of the zeroed memory, since their controls start at nonzero
// values such as a feedback of 0.84. The smear stages in these tests hold only lines and
// positions, so they are built as a bare Stage.
template <class T>
Stage<tines_state<T>> new_tines() {
  Stage<tines_state<T>> st;
  init(*st.s);
  return st;
}

template <class T>
Stage<mutetines_state<T>> new_mutetines() {
  Stage<mutetines_state<T>> st;
  init(*st.s);
  return st;
}

// --- Models of the recurrences, over whole signals.

Signal guarded_input(const Signal& in, float gain) {
  Signal x(in.size());
  // The limit is tested after the gain, so 1e20 passes at a gain of 0.015 (1.5e18) but becomes
  // silence at a gain of 1. The offset goes on last: a silent or rejected sample becomes 1e-23,
  // while an ordinary one is too large for it to change any bit.
  for (size_t t = 0; t < in.size(); t++) {
    float v = gain == 1.0f ? in[t] : in[t] * gain;
    if (std::isnan(v) || std::fabs(v) >= 0x1p65f) v = 0.0f;
    x[t] = v + 1e-23f;
  }
  return x;
}

// The comparison is strict, so 6e-8 itself passes, as do infinities. Anything smaller, -0
// included, comes out as +0.
float gate(float s) { return std::fabs(s) < 6e-8f ? 0.0f : s; }

// Line value w(t) = y(t) g + x(t), with y(t) = w(t - L).
Signal model_tines(const int* L, const Signal& in, float g) {
  Signal x = guarded_input(in, 0.015f), out(in.size());
  std::vector<Signal> w(8, Signal(in.size()));
  for (size_t t = 0; t < in.size(); t++) {
    float y[8], s = 0.0f;
    // The sum runs from comb 0 to comb 7 in this order because float addition is not associative;
    // another order could change the last bit and break the exact comparison. Before t reaches L
    // the line is still empty and gives 0.
    for (int k = 0; k < 8; k++) {
      y[k] = t >= (size_t)L[k] ? w[k][t - L[k]] : 0.0f;
      s = k == 0 ? y[0] : s + y[k];
    }
    out[t] = gate(s);
    for (int k = 0; k < 8; k++) w[k][t] = y[k] * g + x[t];
  }
  return out;
}

// f(t) = v(t) a + f(t - 1) d on the line's output v(t) = w(t - L), with
// w(t) = f(t) g + x(t); the output is the sum of the f(t - 1).
Signal model_mutetines(const int* L, const Signal& in, float g, float d, float a) {
  Signal x = guarded_input(in, 0.015f), out(in.size());
  std::vector<Signal> w(8, Signal(in.size()));
  float f[8] = {};
  for (size_t t = 0; t < in.size(); t++) {
    // The output is summed before the filters are updated, so this bank answers one sample later
    // than the undamped one. An impulse at 0 leaves a line of length 1116 at t = 1116, enters f
    // there, and is heard at t = 1117.
    float s = f[0];
    for (int k = 1; k < 8; k++) s = s + f[k];
    out[t] = gate(s);
    for (int k = 0; k < 8; k++) {
      float v = t >= (size_t)L[k] ? w[k][t - L[k]] : 0.0f;
      // The line is fed from the filter value just updated, not from the one that went into this
      // sample's output. Swapping this step with the next would delay the feedback by one more
      // sample.
      f[k] = v * a + f[k] * d;
      w[k][t] = f[k] * g + x[t];
    }
  }
  return out;
}

// Each stage: w(t) = u(t) + 0.5 w(t - L), y(t) = w(t - L) - u(t).
Signal model_smear(const int* L, const Signal& in) {
  Signal u = guarded_input(in, 1.0f);
  // The stages run in series, each over the whole signal before the next begins. One stage alone
  // answers a unit impulse with -1 at 0, +1 at L and 0.5 at 2L.
  for (int k = 0; k < 4; k++) {
    Signal w(in.size()), y(in.size());
    for (size_t t = 0; t < in.size(); t++) {
      float b = t >= (size_t)L[k] ? w[t - L[k]] : 0.0f;
      w[t] = b * 0.5f + u[t];
      y[t] = b - u[t];
    }
    u = y;
  }
  // The flush comes after the last stage only, so the tiny values stay inside the chain. On
  // constant silence w settles at 2e-23 and y at 2e-23 - 1e-23 = 1e-23, far below 2^-63, and the
  // result is an exact zero.
  for (auto& v : u)
    if (std::fabs(v) < 0x1p-63f) v = 0.0f;
  return u;
}

// ------------------------------------------------------------- tuning

TEST(ReverbTuning, PublishedLengthsAndSpread) {
  // The lengths are spelled out again here so that a changed constant in the header is caught even
  // if the left and right tunings still agree with each other.
  const int comb_left[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const int comb_right[8] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
  const int allpass_left[4] = {556, 441, 341, 225};
  const int allpass_right[4] = {579, 464, 364, 248};
  EXPECT_EQ(stereo_spread, 23);
  int sums[4] = {};
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(left_tuning::comb_lengths[k], comb_left[k]) << k;
    EXPECT_EQ(right_tuning::comb_lengths[k], comb_right[k]) << k;
    EXPECT_EQ(right_tuning::comb_lengths[k], left_tuning::comb_lengths[k] + stereo_spread) << k;
    sums[0] += left_tuning::comb_lengths[k];
    sums[1] += right_tuning::comb_lengths[k];
  }
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(left_tuning::allpass_lengths[k], allpass_left[k]) << k;
    EXPECT_EQ(right_tuning::allpass_lengths[k], allpass_right[k]) << k;
    EXPECT_EQ(right_tuning::allpass_lengths[k], left_tuning::allpass_lengths[k] + stereo_spread) << k;
    sums[2] += left_tuning::allpass_lengths[k];
    sums[3] += right_tuning::allpass_lengths[k];
  }
  // The right sums exceed the left ones by the spread times the number of lines: 8 * 23 = 184 for
  // the combs and 4 * 23 = 92 for the allpasses.
  EXPECT_EQ(sums[0], 11024);
  EXPECT_EQ(sums[1], 11208);
  EXPECT_EQ(sums[2], 1563);
  EXPECT_EQ(sums[3], 1655);
  // The lines live inside the state: its size is the lengths in floats.
  EXPECT_GE(sizeof(tines_state<left_tuning>), 11024 * sizeof(float));
  // This leaves fewer than 20 floats of room for everything in the state besides the lines.
  EXPECT_LT(sizeof(tines_state<left_tuning>), 11044 * sizeof(float));
  // The 1655 floats take 6620 bytes, which is not a multiple of 8, so with 8-byte positions some
  // padding is unavoidable. The upper bound below allows for it.
  const size_t smear_fields = 1655 * sizeof(float) + 4 * sizeof(std::intptr_t);
  EXPECT_GE(sizeof(smear_state<right_tuning>), smear_fields);
  EXPECT_LE(sizeof(smear_state<right_tuning>), smear_fields + sizeof(std::intptr_t));  // alignment only
}

TEST(ReverbTuning, Guards) {
  const float offset = 1e-23f;
  struct {
    float in;
    float out;
  } input_guard[] = {
      {0x1p65f, offset},           {-0x1p65f, offset},
      {inf, offset},               {-inf, offset},
      {nan, offset},               {-nan, offset},
      {0.0f, offset},              {-0.0f, offset},
      {1.0f, 1.0f},                {-3e19f, -3e19f},  // the offset is lost in the addition
      {float_of(0x5FFFFFFF), float_of(0x5FFFFFFF)},  // just below 2^65 passes
      {1e-30f, 1e-30f + offset},
  };
  for (auto& c : input_guard)
    EXPECT_EQ(bits_of(reverb_input_guard(c.in)), bits_of(c.out)) << c.in;

  struct {
    float in;
    float out;
  } gate_cases[] = {
      {5.9e-8f, 0.0f}, {-5.9e-8f, 0.0f}, {6e-8f, 6e-8f}, {-6e-8f, -6e-8f},
      {1e-23f, 0.0f},  {0.015f, 0.015f}, {inf, inf},     {-inf, -inf},
  };
  for (auto& c : gate_cases) EXPECT_EQ(bits_of(comb_output_gate(c.in)), bits_of(c.out)) << c.in;

  // Expected zeros are +0 by bits, so a flush that kept the sign of -1e-20 would fail.
  struct {
    float in;
    float out;
  } flush_cases[] = {
      {1e-20f, 0.0f},
      {-1e-20f, 0.0f},
      {1.1e-19f, 1.1e-19f},
      {-1.1e-19f, -1.1e-19f},
      {float_of(0x20000000), float_of(0x20000000)},  // 2^-63 passes
      {float_of(0x1FFFFFFF), 0.0f},                  // just below it does not
      {float_of(0x00000001), 0.0f},                  // denormal
      {-0.0f, 0.0f},
      {inf, inf},  // only the small half is flushed
      {-1.0f, -1.0f},
  };
  for (auto& c : flush_cases) EXPECT_EQ(bits_of(allpass_output_flush(c.in)), bits_of(c.out)) << c.in;
}

TEST(ReverbTuning, DecayAndToneLaws) {
  // Decay is clipped to 0..1 and mapped to decay * 0.28 + 0.7, so 0.5 gives 0.14 + 0.7 = 0.84 and
  // the feedback stays below 1 even at the top.
  struct {
    float decay;
    float feedback;
  } decays[] = {{-1.0f, 0.7f}, {0.0f, 0.7f}, {0.5f, 0.84f}, {1.0f, 0.98f}, {7.0f, 0.98f}};
  for (auto& c : decays) EXPECT_EQ(bits_of(decay_to_feedback(c.decay)), bits_of(c.feedback)) << c.decay;
  // Multiply, then add.
  EXPECT_EQ(bits_of(decay_to_feedback(0.3f)), bits_of(0.3f * 0.28f + 0.7f));
  EXPECT_EQ(bits_of(decay_to_feedback(0.5f)), bits_of(initial_feedback));

  // Tone is clipped to 0..1, damp is 0.9 * (1 - tone) and the attenuator is 1 - damp. A tone of
  // 0.75 gives 0.225 and 0.775. Since the two add up to 1, the low-pass has unit gain for a
  // constant signal.
  struct {
    float tone;
    float damp;
    float attenuator;
  } tones[] = {
      {0.3f, 0.63f, 0.37f},
      {-2.0f, 0.9f, 1.0f - 0.9f},
      {0.0f, 0.9f, 1.0f - 0.9f},
      {1.0f, 0.0f, 1.0f},
      {5.0f, 0.0f, 1.0f},
      {0.75f, 0.9f * 0.25f, 1.0f - 0.9f * 0.25f},
  };
  for (auto& c : tones) {
    damping d = tone_to_damp(c.tone);
    EXPECT_EQ(bits_of(d.damp), bits_of(c.damp)) << c.tone;
    EXPECT_EQ(bits_of(d.attenuator), bits_of(c.attenuator)) << c.tone;
  }
  damping initial = tone_to_damp(0.3f);
  EXPECT_EQ(bits_of(initial.damp), bits_of(initial_damp));
  EXPECT_EQ(bits_of(initial.attenuator), bits_of(initial_attenuator));
}

// ------------------------------------------------------------- comb banks

template <class T>
void expect_tines_echoes(const int* first_echo) {
  // No control is set, so the bank runs at its initial feedback of 0.84. The 2400 samples reach
  // past the second echo in both tunings, at 2232 and 2278.
  auto st = new_tines<T>();
  Signal out = st.process(impulse(2400), 64);
  // Exactly 0.015 at each first echo and on no other sample, until comb 1's
  // second echo, 0.84 times the first.
  const long second = 2L * T::comb_lengths[0];
  for (long t = 0; t < second; t++) {
    bool echo = false;
    for (int k = 0; k < 8; k++) echo |= t == first_echo[k];
    // Exact zeros between the echoes are possible because the circulating offsets stay far below
    // the output gate.
    EXPECT_EQ(bits_of(out[t]), bits_of(echo ? 0.015f : 0.0f)) << t;
  }
  EXPECT_EQ(bits_of(out[second]), bits_of(0.015f * 0.84f));
  EXPECT_NEAR(out[second], 0.0126f, 1e-9f);
}

TEST(Tines, FirstEchoesOfAnImpulse) {
  const int left[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const int right[8] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
  expect_tines_echoes<left_tuning>(left);
  expect_tines_echoes<right_tuning>(right);
}

template <class T>
void expect_mutetines_echoes(const int* first_echo) {
  auto st = new_mutetines<T>();
  Signal out = st.process(impulse(1700), 64);
  // The bound includes the comb length itself: the first echo comes one sample after it.
  for (long t = 0; t <= T::comb_lengths[0]; t++) EXPECT_EQ(bits_of(out[t]), 0u) << t;
  // Each comb's low-pass rings down by the damp on each following sample.
  const float h0 = 0.015f * 0.37f, h1 = h0 * 0.63f;
  EXPECT_EQ(bits_of(out[first_echo[0]]), bits_of(h0));
  EXPECT_EQ(bits_of(out[first_echo[0] + 1]), bits_of(h1));
  EXPECT_NEAR(h0, 0.00555f, 1e-10f);
  EXPECT_NEAR(h1, 0.0034965f, 1e-10f);
  // Each later comb adds its first echo one sample after its delay, on top of
  // the earlier combs ringing down (to within the gate and the offsets).
  for (int k = 1; k < 8; k++) {
    const long e = first_echo[k];
    // All combs ring down by the same factor, so subtracting 0.63 times the previous sample
    // removes every earlier comb at once and leaves only the new echo. The next check does the
    // same one sample sooner and must find nothing, so an early echo fails.
    EXPECT_NEAR(out[e] - out[e - 1] * 0.63f, h0, 1e-7f) << k;
    EXPECT_NEAR(out[e - 1] - out[e - 2] * 0.63f, 0.0f, 1e-7f) << k;
  }
}

TEST(Mutetines, FirstEchoesOfAnImpulse) {
  const int left[8] = {1117, 1189, 1278, 1357, 1423, 1492, 1558, 1618};
  const int right[8] = {1140, 1212, 1301, 1380, 1446, 1515, 1581, 1641};
  expect_mutetines_echoes<left_tuning>(left);
  expect_mutetines_echoes<right_tuning>(right);
}

// Noise with a burst of hostile samples, then silence long enough for many
// trips round every comb.
Signal test_signal() {
  Signal in = noise(3000, 11);
  in[500] = inf;
  in[501] = -inf;
  in[502] = nan;
  in[503] = 3e30f;  // huge after the gain too
  in[504] = 1e20f;  // 1.5e18 after the gain: enters the lines
  in.resize(9000, 0.0f);
  return in;
}

template <class T>
void expect_banks_follow_models() {
  const Signal in = test_signal();
  for (float decay : {0.5f, 0.0f, 1.0f, 0.37f}) {
    // The models receive the feedback and damp already computed by the laws, so a failure here
    // points to the recurrence or the setters rather than to the laws, which have their own test.
    const float g = decay_to_feedback(decay);
    auto a = new_tines<T>();
    set_decay(*a.s, decay);
    EXPECT_EQ(first_difference(a.process(in, 64), model_tines(T::comb_lengths, in, g)), -1) << decay;
    for (float tone : {0.3f, 0.0f, 1.0f, 0.81f}) {
      damping d = tone_to_damp(tone);
      auto b = new_mutetines<T>();
      set_decay(*b.s, decay);
      set_tone(*b.s, tone);
      EXPECT_EQ(first_difference(b.process(in, 64), model_mutetines(T::comb_lengths, in, g, d.damp, d.attenuator)), -1)
          << decay << " " << tone;
    }
  }
}

TEST(CombBanks, FollowTheirRecurrencesInBothTunings) {
  expect_banks_follow_models<left_tuning>();
  expect_banks_follow_models<right_tuning>();
}

template <class T>
void expect_tone_one_is_a_delayed_tines() {
  const Signal in = test_signal();
  for (float decay : {0.5f, 1.0f}) {
    auto a = new_tines<T>();
    auto b = new_mutetines<T>();
    set_decay(*a.s, decay);
    set_decay(*b.s, decay);
    // At tone 1 the damp is 0 and the attenuator 1, so the low-pass passes the line's output
    // unchanged and only its one-sample delay remains. Dropping the last undamped and the first
    // damped sample lines the two signals up.
    set_tone(*b.s, 1.0f);
    Signal undamped = a.process(in, 64), damped = b.process(in, 64);
    EXPECT_EQ(bits_of(damped[0]), 0u);
    undamped.pop_back();
    damped.erase(damped.begin());
    EXPECT_EQ(first_difference(damped, undamped), -1) << decay;
  }
}

TEST(Mutetines, ToneOneIsTheUndampedBankOneSampleLater) {
  expect_tone_one_is_a_delayed_tines<left_tuning>();
  expect_tone_one_is_a_delayed_tines<right_tuning>();
}

TEST(CombBanks, SilenceGivesExactZeros) {
  // Each line settles near 1e-23 / (1 - 0.84), about 6e-23, so the sum of eight stays far below
  // the 6e-8 gate. The run is long enough for 18 trips round the longest comb.
  const Signal in(30000, 0.0f);
  for (const Signal& out : {new_tines<left_tuning>().process(in, 64), new_tines<right_tuning>().process(in, 64),
                            new_mutetines<left_tuning>().process(in, 64),
                            new_mutetines<right_tuning>().process(in, 64)})
    for (size_t t = 0; t < out.size(); t++) ASSERT_EQ(bits_of(out[t]), 0u) << t;
}

TEST(CombBanks, HostileInputEntersAsSilence) {
  // Into fresh lines a NaN or an infinity is written as exactly 1e-23.
  for (float bad : {nan, inf, -inf}) {
    auto t = new_tines<left_tuning>();
    auto m = new_mutetines<right_tuning>();
    Stage<smear_state<left_tuning>> a;
    t.process({bad}, 1);
    m.process({bad}, 1);
    a.process({bad}, 1);
    // Only the first smear line is checked: each stage's output at time 0 is its negated input, so
    // the second line already receives -1e-23.
    for (float v : {lines_of(*t.s)[0][0], lines_of(*t.s)[7][0], t.s->x_input, lines_of(*m.s)[0][0], lines_of(*m.s)[7][0],
                    lines_of(*a.s)[0][0]})
      EXPECT_EQ(bits_of(v), bits_of(1e-23f)) << bad;
  }
  Signal clean = noise(4000, 5), hostile = clean;
  for (long t : {100L, 1200L, 3999L}) clean[t] = 0.0f;
  hostile[100] = inf;
  hostile[1200] = nan;
  hostile[3999] = -inf;
  // The silent tail lets the last bad sample, at 3999, travel through every comb and reach the
  // output, where a difference would show.
  clean.resize(8000, 0.0f);
  hostile.resize(8000, 0.0f);
  auto a = new_tines<left_tuning>(), b = new_tines<left_tuning>();
  EXPECT_EQ(first_difference(a.process(clean, 64), b.process(hostile, 64)), -1);
  auto c = new_mutetines<right_tuning>(), d = new_mutetines<right_tuning>();
  EXPECT_EQ(first_difference(c.process(clean, 64), d.process(hostile, 64)), -1);
}

TEST(CombBanks, NanControlsAreIgnoredAndRangesClipped) {
  auto a = new_tines<left_tuning>();
  // Moving away from the initial 0.84 first shows that a NaN keeps the current value instead of
  // restoring the initial one.
  set_decay(*a.s, 1.0f);
  set_decay(*a.s, nan);
  EXPECT_EQ(bits_of(a.s->x_feedback), bits_of(0.98f));
  set_decay(*a.s, -5.0f);
  EXPECT_EQ(bits_of(a.s->x_feedback), bits_of(0.7f));
  set_decay(*a.s, 3.0f);
  EXPECT_EQ(bits_of(a.s->x_feedback), bits_of(0.98f));

  auto b = new_mutetines<left_tuning>();
  set_decay(*b.s, nan);
  set_tone(*b.s, nan);
  set_tone(*b.s, -nan);
  EXPECT_EQ(bits_of(b.s->x_feedback), bits_of(0.84f));
  EXPECT_EQ(bits_of(b.s->x_damp), bits_of(0.63f));
  EXPECT_EQ(bits_of(b.s->x_attenuator), bits_of(0.37f));
  set_tone(*b.s, 4.0f);
  EXPECT_EQ(bits_of(b.s->x_damp), 0u);
  EXPECT_EQ(bits_of(b.s->x_attenuator), bits_of(1.0f));
}

// ------------------------------------------------------------- diffusors

struct Value {
  long t;
  float v;
};

// Lists only the nonzero samples before upto; every other sample must be an exact +0.
template <class T>
void expect_smear_impulse(const std::vector<Value>& values, long upto) {
  Stage<smear_state<T>> st;
  Signal out = st.process(impulse(upto), 64);
  for (long t = 0; t < upto; t++) {
    float want = 0.0f;
    for (auto& v : values)
      if (v.t == t) want = v.v;
    EXPECT_EQ(bits_of(out[t]), bits_of(want)) << t;
  }
}

TEST(Smear, ImpulseResponseInBothTunings) {
  // Each stage contributes -1 at 0, +1 at L and 0.5 at 2L, and the products give the table. Four
  // direct paths make (-1)^4 = 1 at 0, one echo makes -1 at 225, the second echo of that line
  // makes -0.5 at 450, and two echoes make +1 at 225 + 341 = 566. The window ends just before the
  // third echo at 3 * 225 = 675.
  expect_smear_impulse<left_tuning>(
      {{0, 1.0f}, {225, -1.0f}, {341, -1.0f}, {441, -1.0f}, {450, -0.5f}, {556, -1.0f}, {566, 1.0f}, {666, 1.0f}},
      675);
  expect_smear_impulse<right_tuning>({{0, 1.0f}, {248, -1.0f}, {364, -1.0f}, {464, -1.0f}, {496, -0.5f}, {579, -1.0f}},
                                     580);
}

TEST(Smear, FollowsItsRecurrenceInBothTunings) {
  Signal in = test_signal();
  Stage<smear_state<left_tuning>> l;
  Stage<smear_state<right_tuning>> r;
  EXPECT_EQ(first_difference(l.process(in, 64), model_smear(left_tuning::allpass_lengths, in)), -1);
  EXPECT_EQ(first_difference(r.process(in, 64), model_smear(right_tuning::allpass_lengths, in)), -1);
}

TEST(Smear, SilenceGivesExactZerosAndHostileInputIsSilence) {
  Stage<smear_state<left_tuning>> a;
  Signal out = a.process(Signal(20000, 0.0f), 64);
  for (size_t t = 0; t < out.size(); t++) ASSERT_EQ(bits_of(out[t]), 0u) << t;
  // The lines keep their tiny values; only the outlet is flushed.
  EXPECT_NE(bits_of(a.s->x_buf1[0]), 0u);

  Signal clean = noise(3000, 9), hostile = clean;
  clean[10] = clean[2000] = 0.0f;
  hostile[10] = nan;
  hostile[2000] = -inf;
  Stage<smear_state<right_tuning>> b, c;
  EXPECT_EQ(first_difference(b.process(clean, 64), c.process(hostile, 64)), -1);
}

// ------------------------------------------------------------- all stages

TEST(ReverbStages, OutputIndependentOfBlockSizeAndPositionsWrap) {
  const Signal in = test_signal();
  // Takes a factory rather than a stage, so each block size starts from a cleared state. Blocks of
  // 7 leave a remainder of 5 in 9000 samples, and a block of 8192 is longer than any line, so
  // positions wrap several times within one call.
  auto check = [&](auto make) {
    Signal ref = make().process(in, 64);
    for (int block : {1, 7, 8192}) EXPECT_EQ(first_difference(make().process(in, block), ref), -1) << block;
  };
  check(new_tines<left_tuning>);
  check(new_tines<right_tuning>);
  check(new_mutetines<left_tuning>);
  check(new_mutetines<right_tuning>);
  check([] { return Stage<smear_state<left_tuning>>(); });
  check([] { return Stage<smear_state<right_tuning>>(); });

  // The positions run 0 to L - 1: after n samples each is n mod L.
  const long n = 5000;
  auto t = new_tines<right_tuning>();
  auto m = new_mutetines<left_tuning>();
  Stage<smear_state<right_tuning>> a;
  t.process(Signal(n, 0.0f), 64);
  m.process(Signal(n, 0.0f), 64);
  a.process(Signal(n, 0.0f), 64);
  // Read by name: x_idx k is the position in x_buf k.
  auto combs = [](const auto& s) {
    return std::array{s.x_idx1, s.x_idx2, s.x_idx3, s.x_idx4, s.x_idx5, s.x_idx6, s.x_idx7, s.x_idx8};
  };
  const auto tp = combs(*t.s), mp = combs(*m.s);
  const std::intptr_t ap[] = {a.s->x_idx1, a.s->x_idx2, a.s->x_idx3, a.s->x_idx4};
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(tp[k], n % right_tuning::comb_lengths[k]) << k;
    EXPECT_EQ(mp[k], n % left_tuning::comb_lengths[k]) << k;
  }
  for (int k = 0; k < 4; k++) EXPECT_EQ(ap[k], n % right_tuning::allpass_lengths[k]) << k;
}

}  // namespace
