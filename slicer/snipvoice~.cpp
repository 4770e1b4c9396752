// snipvoice~: plays slices of an array between cue points, at any speed,
// forwards or backwards, with linear or four-point interpolation. A voice
// interrupted by a new cue pair fades out over at most 256 samples while the
// new one starts. One channel: the array is one.

#include <cmath>

#include <cstring>

#include "m_pd.h"

#include "array.h"
#include "brisolde.h"
#include "costable.h"
#include "object.h"
#include "snipvoice.h"

namespace bind = brisolde::bind;
namespace slicer = brisolde::slicer;

static t_class* snipvoice_class;

namespace {

// The overlap fade reads the host's cosine table (costable.h). A host may lack
// it: built with a table size of its own it leaves the pointer null, and a
// host without the variable at all leaves the weak reference null (Windows:
// looked up in the host's dll at setup), so that the module still loads. The
// table as Pd makes it, computed at setup, then stands in with the same values.
float** snipvoice_hosttable;
float snipvoice_cosine[slicer::overlap_length + 1];

const float* snipvoice_costable() {
  const float* t = snipvoice_hosttable ? *snipvoice_hosttable : nullptr;
  return t ? t : snipvoice_cosine;
}

struct t_snipvoice;
typedef void (*t_snipvoice_render)(t_snipvoice* x, float* out, int n);

struct t_snipvoice {
  t_object x_obj;
  t_int x_base;
  t_int x_lastidx;
  t_int x_overlapbase;
  float x_minspeed;
  float x_speed;
  float x_voicespeed;
  float x_overlapspeed;
  float x_count;
  float x_overlapcount;
  float x_compensation;
  float x_gain;
  float x_overlapgain;
  t_int x_remaining;
  t_int x_overlapremaining;
  t_int x_interrupt;
  t_int x_size;
  t_int x_mask;
  t_word* x_vec;
  t_symbol* x_arrayname;
  t_outlet* x_out;
  t_snipvoice_render x_interpfn;
  t_snipvoice_render x_overlapfn;
  bind::ports<0, 1> x_io;
  t_clock* x_clock;    // sends the end notice between blocks
  t_int x_endpending;  // 1 while the end notice waits for x_clock
  t_gpointer x_held;   // on the array x_vec belongs to (array.h)
};

// Reads stay within entries 0 to x_size + 2: idx is masked, and the array
// holds three guard entries after the region.

// The voice's samples of this block, then silence: no test per sample.
void snipvoice_linear(t_snipvoice* x, float* out, int n) {
  const t_word* T = x->x_vec;
  const t_int base = x->x_base, mask = x->x_mask;
  const int m = x->x_remaining < n ? (int)x->x_remaining : n;
  t_int idx = x->x_lastidx;
  float count = x->x_count, v = x->x_voicespeed, gain = x->x_gain;
  for (int i = 0; i < m; i++) {
    slicer::position r = slicer::read_at(count, v, base, mask);
    idx = (t_int)r.idx;
    out[i] = slicer::linear_value(bind::word_value(T[idx]), bind::word_value(T[idx + 1]), r.fr) * gain;
  }
  for (int i = m; i < n; i++) out[i] = 0;
  x->x_remaining -= m;
  x->x_count = count;
  x->x_lastidx = idx;
}

void snipvoice_cubic(t_snipvoice* x, float* out, int n) {
  const t_word* T = x->x_vec;
  const t_int base = x->x_base, mask = x->x_mask;
  const int m = x->x_remaining < n ? (int)x->x_remaining : n;
  t_int idx = x->x_lastidx;
  float count = x->x_count, v = x->x_voicespeed, gain = x->x_gain;
  int i = 0;
  // Four samples at a time: the positions one by one, the interpolation on four lanes.
  for (; i + 4 <= m; i += 4) {
    brisolde::lanes4 y0, y1, y2, y3, fr;
    for (int t = 0; t < 4; t++) {
      slicer::position r = slicer::read_at(count, v, base, mask);
      idx = (t_int)r.idx;
      y0[t] = bind::word_value(T[idx]);
      y1[t] = bind::word_value(T[idx + 1]);
      y2[t] = bind::word_value(T[idx + 2]);
      y3[t] = bind::word_value(T[idx + 3]);
      fr[t] = r.fr;
    }
    brisolde::lanes4 y = slicer::cubic_value4(y0, y1, y2, y3, fr) * gain;
    std::memcpy(out + i, &y, sizeof y);
  }
  for (; i < m; i++) {
    slicer::position r = slicer::read_at(count, v, base, mask);
    idx = (t_int)r.idx;
    out[i] = slicer::cubic_value(bind::word_value(T[idx]), bind::word_value(T[idx + 1]), bind::word_value(T[idx + 2]),
                               bind::word_value(T[idx + 3]), r.fr) *
             gain;
  }
  for (int i = m; i < n; i++) out[i] = 0;
  x->x_remaining -= m;
  x->x_count = count;
  x->x_lastidx = idx;
}

// The overlap voice's fade; value(T, r) interpolates the table at a read position.
template <class Value>
inline void snipvoice_overlap(t_snipvoice* x, float* out, int n, Value value) {
  const t_word* T = x->x_vec;
  t_int remaining = x->x_overlapremaining;
  float count = x->x_overlapcount, v = x->x_overlapspeed, gain = x->x_overlapgain;
  const float* costable = snipvoice_costable();
  for (int i = 0; i < n && remaining > 0; i++) {
    slicer::position r = slicer::read_at(count, v, x->x_overlapbase, x->x_mask);
    float g = value(T, r) * gain;
    float w = slicer::window_at(costable, remaining);
    remaining--;
    out[i] = g * w + out[i];
  }
  x->x_overlapremaining = remaining;
  x->x_overlapcount = count;
}

void snipvoice_overlap_linear(t_snipvoice* x, float* out, int n) {
  snipvoice_overlap(x, out, n, [](const t_word* T, const slicer::position& r) {
    return slicer::linear_value(bind::word_value(T[r.idx]), bind::word_value(T[r.idx + 1]), r.fr);
  });
}

void snipvoice_overlap_cubic(t_snipvoice* x, float* out, int n) {
  snipvoice_overlap(x, out, n, [](const t_word* T, const slicer::position& r) {
    return slicer::cubic_value(bind::word_value(T[r.idx]), bind::word_value(T[r.idx + 1]), bind::word_value(T[r.idx + 2]),
                             bind::word_value(T[r.idx + 3]), r.fr);
  });
}

// The 0 that ends a voice. It leaves from a clock set by the perform routine,
// at the same logical time but after the signal-processing pass, so that a
// patch may rebuild the signal graph on it (switch DSP off, resize or reload
// the array) while no chain is running.
void snipvoice_tick(t_snipvoice* x) {
  x->x_endpending = 0;
  outlet_float(x->x_out, 0);
}

// A waiting end notice leaves before anything the object sends after it.
void snipvoice_flush(t_snipvoice* x) {
  if (!x->x_endpending) return;
  clock_unset(x->x_clock);
  snipvoice_tick(x);
}

void snipvoice_perform(t_snipvoice* x) {
  float* out = x->x_io.output(0, 0);
  const int n = x->x_io.n;
  if (x->x_vec && slicer::still_there(x->x_held) && x->x_remaining > 0) {
    x->x_interpfn(x, out, n);
    if (x->x_overlapremaining > 0) x->x_overlapfn(x, out, n);
    if (x->x_remaining == 0) {
      x->x_endpending = 1;
      clock_delay(x->x_clock, 0);
    }
  } else {
    for (int i = 0; i < n; i++) out[i] = 0;
  }
}

void snipvoice_prepare(t_snipvoice* x, t_signal**) {
  x->x_vec = slicer::find_array(&x->x_obj, x->x_arrayname, x->x_size, x->x_held);
  if (x->x_vec) x->x_mask = x->x_size - 1;
}

void snipvoice_speed(t_snipvoice* x, float f) {
  if (f != f) return;
  x->x_speed = slicer::clamp_speed(f, x->x_minspeed);
}

void snipvoice_cuepoints(t_snipvoice* x, float s, float e) {
  // First, as it would have come before this message; a reply to it may
  // start a voice, which this pair then finds playing.
  snipvoice_flush(x);
  float sp = x->x_speed;
  slicer::voice v = slicer::start_voice(s, e, sp, x->x_size);
  if (!v.ok) return;
  if (x->x_remaining > 0) {
    bool handover = x->x_interrupt == 1 || (x->x_interrupt == -1 && x->x_voicespeed < 0);
    if (!handover) return;
    x->x_overlapremaining = x->x_remaining < slicer::overlap_length ? x->x_remaining : slicer::overlap_length;
    x->x_overlapcount = 0;
    x->x_overlapbase = x->x_size + x->x_lastidx;
    x->x_overlapspeed = x->x_voicespeed;
    x->x_overlapgain = x->x_gain;
  }
  x->x_base = (t_int)v.base;
  x->x_voicespeed = sp;
  x->x_count = 0;
  x->x_remaining = (t_int)v.remaining;
  x->x_gain = slicer::voice_gain(x->x_compensation, sp);
  outlet_float(x->x_out, (t_float)x->x_remaining);
}

void snipvoice_compensation(t_snipvoice* x, float f) {
  if (f != f) return;
  x->x_compensation = f > 1 ? 1 : (f < 0 ? 0 : f);
}

void snipvoice_interrupt(t_snipvoice* x, float f) { x->x_interrupt = f == -1 ? -1 : (f == 1 ? 1 : 0); }

void snipvoice_minspeed(t_snipvoice* x, float f) {
  if (f != f) return;
  x->x_minspeed = std::fabs(f);
}

void snipvoice_interp(t_snipvoice* x, float f) {
  if (f == 0) {
    x->x_interpfn = snipvoice_linear;
    x->x_overlapfn = snipvoice_overlap_linear;
  } else {
    x->x_interpfn = snipvoice_cubic;
    x->x_overlapfn = snipvoice_overlap_cubic;
  }
}

void snipvoice_release(t_snipvoice* x) { gpointer_unset(&x->x_held); }

void snipvoice_create(t_snipvoice* x, t_symbol* s) {
  x->x_arrayname = s;
  x->x_minspeed = slicer::default_minspeed;
  x->x_speed = 1;
  x->x_gain = 1;
  x->x_interpfn = snipvoice_cubic;
  x->x_overlapfn = snipvoice_overlap_cubic;
}

struct snipvoice_tilde {
  using type = t_snipvoice;
  static constexpr auto klass = &snipvoice_class;
  static constexpr bool multichannel = false;
  static constexpr auto create = snipvoice_create;
  static constexpr auto prepare = snipvoice_prepare;
  static constexpr auto perform = snipvoice_perform;
  static constexpr auto release = snipvoice_release;
  static constexpr bind::inlet inlets[] = {{"list", "cuepoints"}};
  static constexpr t_outlet* t_snipvoice::*outlets[] = {&t_snipvoice::x_out};
  static constexpr auto clock = &t_snipvoice::x_clock;
  static constexpr auto tick = snipvoice_tick;
  static constexpr bind::method methods[] = {
      bind::on_float<snipvoice_speed>(),
      bind::on<snipvoice_cuepoints>("cuepoints"),
      bind::on<snipvoice_compensation>("compensation"),
      bind::on<snipvoice_interrupt>("interrupt"),
      bind::on<snipvoice_minspeed>("minspeed"),
      bind::on<snipvoice_interp>("interp"),
  };
  // Pd's Help looks for "<name>-help.pd": the pair shares the recorder's patch.
  static constexpr const char* help = "snipcatch~";
};

void* snipvoice_new(t_symbol* s) { return bind::object<snipvoice_tilde>::create(s); }
void snipvoice_free(t_snipvoice* x) { bind::object<snipvoice_tilde>::free(x); }
void snipvoice_dsp(t_snipvoice* x, t_signal** sp) { bind::object<snipvoice_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void snipvoice_tilde_setup(void) {
  bind::object<snipvoice_tilde>::setup("snipvoice~", snipvoice_new, snipvoice_free, snipvoice_dsp);
  slicer::fill_cosine(snipvoice_cosine);
#if defined(_WIN32)
  snipvoice_hosttable = (float**)bind::find_in_host("cos_table");
#else
  snipvoice_hosttable = &cos_table;
#endif
  post("[snipvoice~] version %s written by Brisolde", brisolde::version);
}
