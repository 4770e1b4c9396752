// levelwarp~: compander and limiter. The gain follows a peak-hold envelope of
// the instantaneous amplitude through a level curve that pushes quiet signals
// down and loud ones up towards full scale, and limits above full scale; the
// bypass crossfades over 2048 samples. Each channel of a multichannel signal
// has its own network and envelope; the settings and the bypass are shared.

#include "m_pd.h"

#include "brisolde.h"
#include "levelwarp.h"
#include "object.h"

namespace bind = brisolde::bind;
namespace warp = brisolde::dynamics::levelwarp;

static t_class* levelwarp_class;

namespace {

struct t_levelwarp {
  t_object x_obj;
  t_float x_f;
  warp::state x_warp;  // settings, table, bypass and crossfade, shared by the channels
  bind::channels<warp::channel> x_ch;  // each channel's network and envelope
  bind::ports<1, 1> x_io;
  brisolde::cpu::lanes x_lanes;  // the widest vector lanes the channels may take
};

void levelwarp_clear(warp::channel& c) { c.clear(); }

void levelwarp_perform(t_levelwarp* x) {
  warp::run_channels(x->x_warp, x->x_ch.begin(), x->x_io.active, x->x_io.input(0, 0), x->x_io.output(0, 0),
                     x->x_io.n, x->x_lanes);
}

void levelwarp_prepare(t_levelwarp* x, t_signal** sp) {
  x->x_warp.set_signal(sp[0]->s_sr, sp[0]->s_n);
  if (sp[0]->s_n == 1) post("[levelwarp~]: block size 1 not supported");
}

void levelwarp_amount(t_levelwarp* x, float f) { x->x_warp.set_amount(f); }

void levelwarp_decay(t_levelwarp* x, float f) { x->x_warp.set_decay(f); }

void levelwarp_dBpoint(t_levelwarp* x, float f) { x->x_warp.set_dBpoint(f); }

void levelwarp_bypass(t_levelwarp* x, float f) {
  auto clear_env = [x] {
    for (warp::channel& c : x->x_ch) c.x_env = 0.0f;
  };
  if (x->x_warp.request_bypass(f, clear_env)) post("[levelwarp~] bypass: no smooth crossfade for blocksize > 2048");
}

void levelwarp_create(t_levelwarp* x) {
  x->x_warp.init(sys_getsr());  // the rate until the first dsp call tells the signal's
  x->x_lanes = brisolde::cpu::widest();
}

struct levelwarp_tilde {
  using type = t_levelwarp;
  static constexpr auto klass = &levelwarp_class;
  static constexpr auto states = &t_levelwarp::x_ch;
  static constexpr auto clear = levelwarp_clear;
  static constexpr auto create = levelwarp_create;
  static constexpr auto prepare = levelwarp_prepare;
  static constexpr auto perform = levelwarp_perform;
  static constexpr bind::inlet inlets[] = {{"float", "amount"}, {"float", "dBpoint"}, {"float", "decay"}};
  static constexpr bind::method methods[] = {bind::on<levelwarp_amount>("amount"), bind::on<levelwarp_decay>("decay"),
                                             bind::on<levelwarp_dBpoint>("dBpoint"),
                                             bind::on<levelwarp_bypass>("bypass")};
};

void* levelwarp_new(void) { return bind::object<levelwarp_tilde>::create(); }
void levelwarp_free(t_levelwarp* x) { bind::object<levelwarp_tilde>::free(x); }
void levelwarp_dsp(t_levelwarp* x, t_signal** sp) { bind::object<levelwarp_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void levelwarp_tilde_setup(void) {
  bind::object<levelwarp_tilde>::setup("levelwarp~", levelwarp_new, levelwarp_free, levelwarp_dsp);
  post("[levelwarp~] version %s, written by Brisolde", brisolde::version);
}
