// levelwarp~: compander and limiter. The gain follows a peak-hold envelope of
// the instantaneous amplitude through a level curve that pushes quiet signals
// down and loud ones up towards full scale, and limits above full scale; the
// bypass crossfades over 2048 samples. Each channel of a multichannel signal
// has its own network and envelope; the settings and the bypass are shared.

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "levelwarp.h"

namespace bind = brisolde::bind;
namespace warp = brisolde::dynamics::levelwarp;

static t_class* levelwarp_class;

struct t_levelwarp {
  t_object x_obj;
  t_float x_f;
  warp::state x_warp;  // settings, table, bypass and crossfade, shared by the channels
  bind::channels<warp::channel> x_ch;  // each channel's network and envelope
  bind::ports<1, 1> x_io;
  bool x_wide;  // eight channels at a time on vector lanes
};

static void levelwarp_clear(warp::channel& c) { c.clear(); }

static t_int* levelwarp_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_levelwarp* x = (t_levelwarp*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n;
  warp::run_channels(x->x_warp, x->x_ch.begin(), x->x_io.active, x->x_io.input(0, 0), x->x_io.output(0, 0), n,
                     x->x_wide);
  return w + 2;
}

static void levelwarp_dsp(t_levelwarp* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_ch, nch, levelwarp_clear, "levelwarp~"), "levelwarp~");
  dsp_add(levelwarp_perform, 1, x);
  x->x_warp.set_signal(sp[0]->s_sr, sp[0]->s_n);
  if (sp[0]->s_n == 1) post("[levelwarp~]: block size 1 not supported");
}

static void levelwarp_amount(t_levelwarp* x, float f) { x->x_warp.set_amount(f); }

static void levelwarp_decay(t_levelwarp* x, float f) { x->x_warp.set_decay(f); }

static void levelwarp_dBpoint(t_levelwarp* x, float f) { x->x_warp.set_dBpoint(f); }

static void levelwarp_bypass(t_levelwarp* x, float f) {
  auto clear_env = [x] {
    for (warp::channel& c : x->x_ch) c.x_env = 0.0f;
  };
  if (x->x_warp.request_bypass(f, clear_env)) post("[levelwarp~] bypass: no smooth crossfade for blocksize > 2048");
}

static void* levelwarp_new(void) {
  t_levelwarp* x = (t_levelwarp*)pd_new(levelwarp_class);
  if (!x->x_ch.resize(1, levelwarp_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("amount"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("dBpoint"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("decay"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_warp.init(sys_getsr());  // the rate until the first dsp call tells the signal's
  x->x_wide = brisolde::cpu::wide();
  return x;
}

static void levelwarp_free(t_levelwarp* x) {
  x->x_ch.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void levelwarp_tilde_setup(void) {
  levelwarp_class = class_new(gensym("levelwarp~"), (t_newmethod)levelwarp_new, (t_method)levelwarp_free,
                              sizeof(t_levelwarp), CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(levelwarp_class, t_levelwarp, x_f);
  class_addmethod(levelwarp_class, (t_method)levelwarp_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<levelwarp_amount>(levelwarp_class, "amount");
  bind::add_float_method<levelwarp_decay>(levelwarp_class, "decay");
  bind::add_float_method<levelwarp_dBpoint>(levelwarp_class, "dBpoint");
  bind::add_float_method<levelwarp_bypass>(levelwarp_class, "bypass");
  post("[levelwarp~] version %s, written by Brisolde", brisolde::version);
}
