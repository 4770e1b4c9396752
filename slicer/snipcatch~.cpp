// snipcatch~: records into a named array and cuts the recording into slices
// at onsets, reporting each slice's table positions on its outlets.
//
// Idle, it keeps the last two input blocks in a pre-buffer and follows the
// block level in dB. A block that is loud and clearly above the envelope
// starts a recording from the pre-buffer (the block before, faded in, then the
// onset block); later onsets cut the recording at the last zero crossing, and
// a falling envelope ends it. Every boundary gets a 64-entry zero tail.
// One channel: the array is one.

#include "m_pd.h"

#include "array.h"
#include "brisolde.h"
#include "object.h"
#include "snipcatch.h"

namespace bind = brisolde::bind;
namespace slicer = brisolde::slicer;

static t_class* snipcatch_class;

namespace {

// Half a raised cosine to silence, laid before every boundary.
float fadeout_table[slicer::fadeout_length];

struct t_snipcatch {
  t_object x_obj;
  t_float x_f;
  t_int x_size;
  t_int x_writepos;
  t_int x_recording;
  t_int x_start;
  t_int x_prebufsize;
  t_int x_prebufpos;
  float* x_prebuf;
  t_word* x_vec;
  t_symbol* x_arrayname;
  bind::ports<1, 0> x_io;
  float x_attackstep;
  float x_attackthresh;
  float x_silencethresh;
  float x_timeconstant;
  float x_lastsample;
  float x_env;
  float x_decay;
  float x_sr;
  float x_oneovern;
  t_int x_reportpos;
  t_int x_zcpos;
  t_int x_holdoffblocks;
  t_int x_holdoff;
  t_outlet* x_startout;
  t_outlet* x_endout;
  t_outlet* x_stateout;
  t_clock* x_clock;
  t_gpointer x_held;  // on the array x_vec belongs to (array.h)
};

// Every index below is taken modulo the region, so nothing lands outside the
// array however small the region is against the block.

// Silences the 64 entries before a boundary.
void snipcatch_fadeout(t_snipcatch* x, t_int pos) {
  t_int mask = x->x_size - 1;
  for (int j = 0; j < slicer::fadeout_length; j++) {
    t_word& v = x->x_vec[(pos - 64 + j) & mask];
    bind::set_word(v, bind::word_value(v) * fadeout_table[j]);
  }
}

// A position in the pre-buffer, a ring of 2N floats at any block size N:
// pos is below 4N, as a position in the ring plus at most 2N.
inline t_int snipcatch_ring(t_int pos, t_int ring) { return pos < ring ? pos : pos - ring; }

// The pre-buffered block before the onset, faded in, then the onset block.
void snipcatch_startrecording(t_snipcatch* x) {
  t_int mask = x->x_size - 1;
  t_int n = x->x_prebufsize, ring = 2 * n;
  t_int p = x->x_writepos, q = x->x_prebufpos;
  for (t_int i = 0; i < n; i++) {
    float s = x->x_prebuf[snipcatch_ring(q + i, ring)];
    float g = slicer::fadein_gain((int)n, (int)i);
    bind::set_word(x->x_vec[(p + i) & mask], brisolde::is_big_or_small(s) ? 0.0f : g * s);
  }
  t_int p2 = (p + n) & mask, q2 = snipcatch_ring(q + n, ring);
  for (t_int i = 0; i < n; i++) {
    float s = x->x_prebuf[snipcatch_ring(q2 + i, ring)];
    bind::set_word(x->x_vec[(p2 + i) & mask], brisolde::is_big_or_small(s) ? 0.0f : s);
  }
  x->x_writepos = (p2 + n) & mask;
  x->x_prebufpos = snipcatch_ring(q2 + n, ring);
  x->x_recording = 1;
}

// The guard entries repeat the start of the region, as written and faded.
void snipcatch_guard(t_snipcatch* x) {
  t_int mask = x->x_size - 1;
  for (int k = 0; k < slicer::guard_entries; k++) x->x_vec[x->x_size + k] = x->x_vec[k & mask];
}

void snipcatch_perform(t_snipcatch* x) {
  if (!x->x_vec || !slicer::still_there(x->x_held)) return;
  const float* in = x->x_io.input(0, 0);
  const int n = x->x_io.n;
  t_word* vec = x->x_vec;
  t_int mask = x->x_size - 1;
  float zc = (float)x->x_zcpos;
  bool wrote = false;
  if (x->x_holdoff > 0) x->x_holdoff--;
  float sum = 0;
  if (x->x_recording) {
    t_int pos = x->x_writepos;
    float prev = x->x_lastsample;
    bool search = true;
    for (int k = 0; k < n; k++) {
      float s = in[k];
      if (search && prev * s < 0) {
        zc = (float)((pos + k) & mask);
        search = false;
      }
      bind::set_word(vec[(pos + k) & mask], brisolde::is_big_or_small(s) ? 0.0f : s);
      sum += s * s;
      prev = s;
    }
    x->x_writepos = pos + n;
    wrote = true;
  } else {
    t_int ring = 2 * x->x_prebufsize, q = x->x_prebufpos;
    for (int k = 0; k < n; k++) {
      float s = in[k];
      x->x_prebuf[snipcatch_ring(q + k, ring)] = s;
      sum += s * s;
    }
    // Now at the older of the two blocks, the one before this.
    x->x_prebufpos = snipcatch_ring(q + n, ring);
  }
  x->x_lastsample = in[n - 1];
  x->x_writepos &= mask;

  float level = powtodb(sum * x->x_oneovern);
  float env0 = x->x_env;
  if ((level > x->x_attackthresh && level - env0 > x->x_attackstep && x->x_holdoff == 0) || x->x_start) {
    if (x->x_recording) {
      // The new slice starts at the crossing found before this block.
      x->x_reportpos = x->x_zcpos;
      snipcatch_fadeout(x, x->x_zcpos);
    } else {
      snipcatch_startrecording(x);
    }
    wrote = true;
    x->x_start = 0;
    x->x_holdoff = x->x_holdoffblocks;
    clock_delay(x->x_clock, 0);
  }
  float env = env0 * x->x_decay;
  if (brisolde::is_big_or_small(env)) env = 0;
  if (level > env) env = level;
  if (x->x_recording && x->x_holdoff == 0 && env < x->x_silencethresh) {
    x->x_reportpos = x->x_writepos;
    x->x_recording = 0;
    snipcatch_fadeout(x, x->x_writepos);
    wrote = true;
    clock_delay(x->x_clock, 0);
  }
  // A crossing near 2^24 and above may round up to the region's length.
  x->x_zcpos = (t_int)zc & mask;
  x->x_env = env;
  if (wrote) snipcatch_guard(x);
}

void snipcatch_prepare(t_snipcatch* x, t_signal** sp) {
  int n = sp[0]->s_n;
  x->x_sr = sp[0]->s_sr;
  x->x_holdoffblocks = (t_int)slicer::holdoff_blocks(x->x_sr, n);
  x->x_oneovern = 1.0f / (float)n;
  x->x_decay = slicer::decay_factor(x->x_sr, x->x_oneovern, x->x_timeconstant);

  x->x_vec = slicer::find_array(&x->x_obj, x->x_arrayname, x->x_size, x->x_held);
  if (x->x_vec) {
    // Positions from a larger region are wrapped into this one.
    t_int mask = x->x_size - 1;
    x->x_writepos &= mask;
    x->x_zcpos &= mask;
    x->x_reportpos &= mask;
  }

  if (x->x_prebufsize != n) {
    x->x_prebuf = (float*)resizebytes(x->x_prebuf, 2 * x->x_prebufsize * sizeof(float),
                                        2 * n * sizeof(float));
    x->x_prebufpos = 0;
    x->x_prebufsize = n;
  }
  for (int i = 0; i < 2 * n; i++) x->x_prebuf[i] = 0;
}

void snipcatch_tick(t_snipcatch* x) {
  outlet_float(x->x_recording ? x->x_startout : x->x_endout, (t_float)x->x_reportpos);
  outlet_float(x->x_stateout, (t_float)x->x_recording);
}

void snipcatch_draw(t_snipcatch* x) {
  x->x_recording = 0;
  // The next slice out of idle starts where this one was cut.
  x->x_reportpos = x->x_writepos;
  t_garray* a = (t_garray*)pd_findbyclass(x->x_arrayname, garray_class);
  if (a)
    garray_redraw(a);
  else
    bug("snipcatch~ redraw");
}

void snipcatch_reset(t_snipcatch* x) {
  x->x_writepos = 0;
  x->x_zcpos = 0;
  x->x_reportpos = 0;
  x->x_recording = 0;
}

// A NaN argument leaves each parameter as it was.
void snipcatch_step(t_snipcatch* x, float f) {
  if (f != f) return;
  x->x_attackstep = f < 1 ? 1 : f;
}

void snipcatch_attackthreshold(t_snipcatch* x, float f) {
  if (f != f) return;
  x->x_attackthresh = f < 0 ? 0 : f;
}

void snipcatch_silencethreshold(t_snipcatch* x, float f) {
  if (f != f) return;
  x->x_silencethresh = f < 0 ? 0 : f;
}

void snipcatch_timeconstant(t_snipcatch* x, float f) {
  if (f != f) return;
  x->x_timeconstant = f < 0 ? 0 : f;
  x->x_decay = slicer::decay_factor(x->x_sr, x->x_oneovern, x->x_timeconstant);
}

void snipcatch_start(t_snipcatch* x) { x->x_start = 1; }

void snipcatch_create(t_snipcatch* x, t_symbol* s) {
  x->x_prebufsize = 64;
  x->x_prebuf = (float*)getbytes(2 * 64 * sizeof(float));
  for (int i = 0; i < 2 * 64; i++) x->x_prebuf[i] = 0;
  x->x_arrayname = s;
  x->x_attackstep = 6;
  x->x_attackthresh = 70;
  x->x_silencethresh = 55;
  x->x_timeconstant = 150;
  x->x_sr = 44100;
  x->x_decay = slicer::decay_factor(x->x_sr, x->x_oneovern, x->x_timeconstant);
}

void snipcatch_release(t_snipcatch* x) {
  if (x->x_prebuf) freebytes(x->x_prebuf, 2 * x->x_prebufsize * sizeof(float));
  gpointer_unset(&x->x_held);
}

struct snipcatch_tilde {
  using type = t_snipcatch;
  static constexpr auto klass = &snipcatch_class;
  static constexpr bool multichannel = false;
  static constexpr auto create = snipcatch_create;
  static constexpr auto prepare = snipcatch_prepare;
  static constexpr auto perform = snipcatch_perform;
  static constexpr auto release = snipcatch_release;
  static constexpr t_outlet* t_snipcatch::*outlets[] = {&t_snipcatch::x_startout, &t_snipcatch::x_endout,
                                                        &t_snipcatch::x_stateout};
  static constexpr auto clock = &t_snipcatch::x_clock;
  static constexpr auto tick = snipcatch_tick;
  static constexpr bind::method methods[] = {
      bind::on<snipcatch_draw>("draw"),
      bind::on<snipcatch_reset>("reset"),
      bind::on<snipcatch_step>("attackstep"),
      bind::on<snipcatch_attackthreshold>("attackthresh"),
      bind::on<snipcatch_silencethreshold>("silencethresh"),
      bind::on<snipcatch_timeconstant>("timeconstant"),
      bind::on<snipcatch_start>("start"),
  };
};

void* snipcatch_new(t_symbol* s) { return bind::object<snipcatch_tilde>::create(s); }
void snipcatch_free(t_snipcatch* x) { bind::object<snipcatch_tilde>::free(x); }
void snipcatch_dsp(t_snipcatch* x, t_signal** sp) { bind::object<snipcatch_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void snipcatch_tilde_setup(void) {
  bind::object<snipcatch_tilde>::setup("snipcatch~", snipcatch_new, snipcatch_free, snipcatch_dsp);
  slicer::fill_fadeout(fadeout_table);
  post("[snipcatch~] version %s written by Brisolde", brisolde::version);
}
