// snipvoice~ written out from its published arithmetic, with none of the
// library's own code: two voices, the read position, both interpolations and
// the overlap fade w = cos_table[r] * -0.5 + 0.5 from a host's cosine table.
// It also keeps the object's guards: a cue pair is refused (and changes
// nothing) for points that are NaN or not below 2^31, a speed of 0, and a
// voice too long to count below 2^31; NaN speeds, minimum speeds and
// compensations are ignored.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace model {

// The host's cosine table as Pd 0.53 fills it (and 0.55 and later keep it for
// externals): 513 float steps of the float phase increment 2 * 3.14159 / 512,
// each the cosine of the float phase. The host's source takes the double
// cosine and rounds it; Debian's build, made with fast-math, calls the float
// cosine instead, which differs in the last bit at 5 of the 513 entries on
// x86-64: the table here is that build's.
inline std::vector<float> pd_cos_table() {
  std::vector<float> t(513);
  float phsinc = (float)((2. * 3.14159) / 512);
  float phase = 0;
  for (int i = 0; i <= 512; i++, phase += phsinc) t[i] = cosf(phase);
  return t;
}

struct Snipvoice {
  const std::vector<float>* T = nullptr;  // the array, guard entries included
  const float* costable = nullptr;
  std::int64_t size = 0, mask = 0;
  float minspeed = 0.125f, speed = 1, voicespeed = 0, overlapspeed = 0, count = 0, overlapcount = 0;
  float compensation = 0, gain = 1, overlapgain = 0;
  std::int64_t base = 0, lastidx = 0, overlapbase = 0, remaining = 0, overlapremaining = 0;
  int interrupt = 0;
  bool cubic = true;
  std::vector<float> reports;  // the right outlet, in order
  std::vector<bool> alone;     // per started voice: no overlap fade was waiting

  // The array of `npoints` elements: its power-of-two region.
  void attach(const std::vector<float>* table, const float* cosines) {
    T = table;
    costable = cosines;
    std::int64_t n = (std::int64_t)table->size() - 3, s = 1;
    while (s * 2 <= n) s *= 2;
    size = s;
    mask = s - 1;
  }

  void speed_message(float f) {
    if (std::isnan(f)) return;
    if (f >= 0)
      speed = f > minspeed ? f : minspeed;
    else
      speed = f < -minspeed ? f : -minspeed;
  }
  void minspeed_message(float f) {
    if (!std::isnan(f)) minspeed = std::fabs(f);
  }
  void compensation_message(float f) {
    if (!std::isnan(f)) compensation = f > 1 ? 1 : (f < 0 ? 0 : f);
  }
  void interrupt_message(float f) { interrupt = f == -1 ? -1 : (f == 1 ? 1 : 0); }
  void interp_message(float f) { cubic = f != 0; }

  void cuepoints(float s, float e) {
    if (!(s >= 0 && e >= 0)) return;
    if (!(s < 2147483648.0f && e < 2147483648.0f)) return;
    const float sp = speed;
    if (sp == 0 || std::isnan(sp)) return;
    std::int64_t a = (std::int64_t)(s - 3.0f), b = (std::int64_t)(e - 3.0f);
    std::int64_t D = ((size - a + b) & mask) - 1;
    float q = (float)D / sp;
    if (!(std::fabs(q) < 2147483648.0f)) return;
    if (remaining > 0) {
      if (!(interrupt == 1 || (interrupt == -1 && voicespeed < 0))) return;
      overlapremaining = remaining < 256 ? remaining : 256;
      overlapcount = 0;
      overlapbase = size + lastidx;
      overlapspeed = voicespeed;
      overlapgain = gain;
    }
    if (sp > 0) base = a + size;
    if (sp < 0) base = b + size - 1;
    voicespeed = sp;
    count = 0;
    remaining = (std::int64_t)std::fabs((float)(std::int64_t)q);
    gain = (float)((double)compensation * (1.0 - std::fabs((double)sp)) + 1.0);
    if ((double)gain < 0.7) gain = 0.7f;
    reports.push_back((float)remaining);
    alone.push_back(overlapremaining == 0);
  }

  // The interpolated table at the next read position of a voice.
  float read(float& k, float v, std::int64_t B, std::int64_t* where = nullptr) const {
    const std::vector<float>& t = *T;
    float p = k * v;
    k = k + 1;
    std::int64_t j = (std::int64_t)p;
    std::int64_t idx = (std::int64_t)(((std::uint64_t)j + (std::uint64_t)B) & (std::uint64_t)mask);
    float fr = p - (float)j;
    if (where) *where = idx;
    if (!cubic) return (t[idx + 1] - t[idx]) * fr + t[idx];
    float y0 = t[idx], y1 = t[idx + 1], y2 = t[idx + 2], y3 = t[idx + 3];
    float d = y2 - y1;
    float qq = (1 - fr) * -0.16666667f;
    float r = ((y3 - y0) + d * -3.0f) * fr + ((y0 + y0 + y3) + y1 * -3.0f);
    return (qq * r + d) * fr + y1;
  }

  void block(float* out, int n) {
    if (!T || remaining <= 0) {
      for (int i = 0; i < n; i++) out[i] = 0;
      return;
    }
    for (int i = 0; i < n; i++) {
      out[i] = 0;
      if (remaining == 0) continue;
      remaining--;
      out[i] = read(count, voicespeed, base, &lastidx) * gain;
    }
    for (int i = 0; i < n && overlapremaining > 0; i++) {
      float g = read(overlapcount, overlapspeed, overlapbase) * overlapgain;
      float w = costable[overlapremaining] * -0.5f + 0.5f;
      overlapremaining--;
      out[i] = g * w + out[i];
    }
    if (remaining == 0) reports.push_back(0);
  }
};

}  // namespace model
