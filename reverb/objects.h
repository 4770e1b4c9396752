// Host classes of the tuned reverb stages. A left and a right object differ
// only in their tuning, class name and banner: each module instantiates one
// of these templates with its own class pointer.
#pragma once

#include <cstddef>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "mutetines.h"
#include "smear.h"
#include "tines.h"

namespace brisolde::reverb {

// The host header and the main inlet's float, then the stage's own fields.
template <class Bank>
struct reverb_object {
  t_object x_obj;
  t_float x_f;
  Bank x_bank;
};

template <class Obj>
t_int* reverb_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  Obj* x = (Obj*)(w[1]);
  const t_sample* in = (const t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  run(x->x_bank, in, out, (int)(w[4]));
  return w + 5;
}

// Adds the perform routine again; the lines are never cleared.
template <class Obj>
void reverb_dsp(Obj* x, t_signal** sp) {
  dsp_add(reverb_perform<Obj>, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
}

template <class Obj>
t_class* reverb_class_new(const char* name, t_newmethod make) {
  t_class* c = class_new(gensym(name), make, 0, sizeof(Obj), CLASS_DEFAULT, A_NULL);
  class_domainsignalin(c, (int)offsetof(Obj, x_f));
  class_addmethod(c, (t_method)reverb_dsp<Obj>, gensym("dsp"), A_CANT, 0);
  return c;
}

// ---------------------------------------------------------------- tines

template <class Tuning, t_class** Class>
struct tines_object {
  using type = reverb_object<tines_state<Tuning>>;

  static void decay(type* x, t_floatarg f) { tines_decay(x->x_bank, f); }

  static void* make(void) {
    type* x = (type*)pd_new(*Class);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("decay"));
    outlet_new(&x->x_obj, &s_signal);
    tines_init(x->x_bank);
    return x;
  }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<type>(name, (t_newmethod)make);
    class_addmethod(*Class, (t_method)decay, gensym("decay"), A_FLOAT, 0);
    post(banner, version);
  }
};

// ---------------------------------------------------------------- mutetines

template <class Tuning, t_class** Class>
struct mutetines_object {
  using type = reverb_object<mutetines_state<Tuning>>;

  static void decay(type* x, t_floatarg f) { mutetines_decay(x->x_bank, f); }
  static void damp(type* x, t_floatarg f) { mutetines_tone(x->x_bank, f); }

  static void test(type* x) {
    post("feedback is %f", (double)x->x_bank.x_feedback);
    post("damp is %f", (double)x->x_bank.x_damp);
    post("attenuator is %f", (double)x->x_bank.x_attenuator);
  }

  static void* make(void) {
    type* x = (type*)pd_new(*Class);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("decay"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("tone"));
    outlet_new(&x->x_obj, &s_signal);
    mutetines_init(x->x_bank);
    return x;
  }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<type>(name, (t_newmethod)make);
    class_addmethod(*Class, (t_method)decay, gensym("decay"), A_FLOAT, 0);
    class_addmethod(*Class, (t_method)damp, gensym("tone"), A_FLOAT, 0);
    class_addmethod(*Class, (t_method)test, gensym("test"), A_NULL);
    post(banner, version);
  }
};

// ---------------------------------------------------------------- smear

template <class Tuning, t_class** Class>
struct smear_object {
  using type = reverb_object<smear_state<Tuning>>;

  // Everything starts at zero: the host clears a new object.
  static void* make(void) {
    type* x = (type*)pd_new(*Class);
    outlet_new(&x->x_obj, &s_signal);
    return x;
  }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<type>(name, (t_newmethod)make);
    post(banner, version);
  }
};

}  // namespace brisolde::reverb
