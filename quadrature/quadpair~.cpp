// quadpair~: splits a signal into in-phase (left) and quadrature (right)
// outputs, the right 90 degrees behind the left, through the allpass network.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "cfilters.h"

static t_class* quadpair_class;

struct t_quadpair {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set for the one-sample routine
  t_cfilters x_cf;
};

// Pairwise schedule: even samples on set 0, odd on set 1, no selector needed.
static t_int* quadpair_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_quadpair* x = (t_quadpair*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* outl = (t_sample*)(w[3]);
  t_sample* outr = (t_sample*)(w[4]);
  int n = (int)(w[5]);
  // Four samples at a time: the lanes of two pairs regrouped into four lefts and four rights.
  cfilters_quads(
      &x->x_cf, in, n,
      [=](int i, cfilters_v4 a, cfilters_v4 b) {
        a = cfilters_flush4(a);
        b = cfilters_flush4(b);
        cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        std::memcpy(outl + i, &l, sizeof l);
        std::memcpy(outr + i, &r, sizeof r);
      },
      [=](int i, cfilters_v4 a) {
        a = cfilters_flush4(a);
        outl[i] = a[0];
        outr[i] = a[1];
        outl[i + 1] = a[2];
        outr[i + 1] = a[3];
      });
  return w + 6;
}

// Toggled schedule for block size 1.
static t_int* quadpair_perform_one(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_quadpair* x = (t_quadpair*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* outl = (t_sample*)(w[3]);
  t_sample* outr = (t_sample*)(w[4]);
  cfilters_out a = cfilters_step(&x->x_cf, x->x_index, in[0]);
  outl[0] = cfilters_flush(a.left);
  outr[0] = cfilters_flush(a.right);
  x->x_index = (x->x_index + 1) & 1;
  return w + 6;
}

static void quadpair_dsp(t_quadpair* x, t_signal** sp) {
  int n = sp[0]->s_n;
  if (n != 1) {
    dsp_add(quadpair_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, (t_int)n);
  } else {
    dsp_add(quadpair_perform_one, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, (t_int)n);
    x->x_index = 0;
  }
}

static void* quadpair_new(void) {
  t_quadpair* x = (t_quadpair*)pd_new(quadpair_class);
  outlet_new(&x->x_obj, &s_signal);
  outlet_new(&x->x_obj, &s_signal);
  init_cfilters(&x->x_cf);
  return x;
}

BRISOLDE_EXPORT void quadpair_tilde_setup(void) {
  quadpair_class = class_new(gensym("quadpair~"), (t_newmethod)quadpair_new, 0,
                             sizeof(t_quadpair), CLASS_DEFAULT, A_NULL);
  CLASS_MAINSIGNALIN(quadpair_class, t_quadpair, x_f);
  class_addmethod(quadpair_class, (t_method)quadpair_dsp, gensym("dsp"), A_CANT, 0);
  post("[quadpair~] version %s, written by Brisolde", brisolde::version);
  post("[quadpair~] is based on Varkesson's coefficients");
}
