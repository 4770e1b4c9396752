// Host classes of the tuned reverb stages. A left and a right object differ
// only in their tuning, class name and banner: each module instantiates one
// of these templates with its own class pointer. Each channel of a
// multichannel signal has its own lines; the settings are shared. Channels
// eight at a time run side by side in groups (groups.h), whose lines are
// those channels' lines while the grouping stands.
#pragma once

#include <cstddef>

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "m_pd.h"
#include "mutetines.h"
#include "smear.h"
#include "tines.h"

namespace brisolde::reverb {

// The host header and the main inlet's float, then each channel's stage.
template <class Bank>
struct reverb_object {
  t_object x_obj;
  t_float x_f;
  bind::channels<Bank> x_bank;
  bind::channels<typename Bank::group> x_groups;  // channels 0 to 8 * size - 1
  bind::ports<1, 1> x_io;
};

// Stage: init(Bank&), the cleared state, and share(Bank& to, const Bank&
// from), which copies the settings. Wide: eight lanes, chosen in the dsp
// method.
template <class Obj, bool Wide>
t_int* reverb_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  Obj* x = (Obj*)(w[1]);
  const bind::block io(x->x_io);
  run_channels(x->x_bank.begin(), x->x_groups.begin(), x->x_groups.size(), x->x_io.active, x->x_io.input(0, 0),
               x->x_io.output(0, 0), x->x_io.n, Wide);
  return w + 2;
}

// Adds the perform routine again; the lines are never cleared. New channels
// start cleared, with the settings of the first. Where the count of whole
// groups changes, every channel takes its lines back before the states
// follow the channel count, and the groups form anew.
template <class Stage, class Obj>
void reverb_dsp(Obj* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  auto fresh = [x](auto& b) {
    Stage::init(b);
    Stage::share(b, x->x_bank[0]);
  };
  const char* name = class_getname(x->x_obj.ob_pd);
  if (nch / group_width != x->x_groups.size()) {
    ungroup(x->x_bank.begin(), x->x_groups.begin(), x->x_groups.size());
    x->x_groups.release();
  }
  const int active = bind::follow(x->x_bank, nch, fresh, name);
  bind::ready(x->x_io, active, name);
  if (x->x_groups.size() == 0 && active >= group_width && x->x_groups.resize(active / group_width, [](auto&) {}))
    regroup(x->x_groups.begin(), x->x_groups.size(), x->x_bank.begin());
  dsp_add(brisolde::cpu::wide() ? reverb_perform<Obj, true> : reverb_perform<Obj, false>, 1, x);
}

// Memory comes cleared from the host and from the channels' allocation.
template <class Stage, class Obj>
void* reverb_new(t_class* c) {
  Obj* x = (Obj*)pd_new(c);
  if (!x->x_bank.resize(1, [](auto& b) { Stage::init(b); })) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  outlet_new(&x->x_obj, gensym("signal"));
  return x;
}

template <class Obj>
void reverb_free(Obj* x) {
  x->x_bank.release();
  x->x_groups.release();
  x->x_io.release();
}

template <class Stage, class Obj>
t_class* reverb_class_new(const char* name, t_newmethod make) {
  t_class* c = class_new(gensym(name), make, (t_method)reverb_free<Obj>, sizeof(Obj),
                         CLASS_DEFAULT | bind::class_flags(), A_NULL);
  class_domainsignalin(c, (int)offsetof(Obj, x_f));
  class_addmethod(c, (t_method)reverb_dsp<Stage, Obj>, gensym("dsp"), A_CANT, 0);
  return c;
}

// ---------------------------------------------------------------- tines

template <class Tuning, t_class** Class>
struct tines_object {
  using bank = tines_state<Tuning>;
  using type = reverb_object<bank>;

  static void init(bank& b) { reverb::init(b); }
  static void share(bank& to, const bank& from) { to.x_feedback = from.x_feedback; }

  static void decay(type* x, float f) {
    for (bank& b : x->x_bank) set_decay(b, f);
  }

  static void* make(void) {
    type* x = (type*)reverb_new<tines_object, type>(*Class);
    if (x) inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("decay"));
    return x;
  }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<tines_object, type>(name, (t_newmethod)make);
    bind::add_float_method<decay>(*Class, "decay");
    post(banner, version);
  }
};

// ---------------------------------------------------------------- mutetines

template <class Tuning, t_class** Class>
struct mutetines_object {
  using bank = mutetines_state<Tuning>;
  using type = reverb_object<bank>;

  static void init(bank& b) { reverb::init(b); }
  static void share(bank& to, const bank& from) {
    to.x_feedback = from.x_feedback;
    to.x_damp = from.x_damp;
    to.x_attenuator = from.x_attenuator;
  }

  static void decay(type* x, float f) {
    for (bank& b : x->x_bank) set_decay(b, f);
  }
  static void damp(type* x, float f) {
    for (bank& b : x->x_bank) set_tone(b, f);
  }

  static void test(type* x) {
    const bank& b = x->x_bank[0];
    post("feedback is %f", (double)b.x_feedback);
    post("damp is %f", (double)b.x_damp);
    post("attenuator is %f", (double)b.x_attenuator);
  }

  static void* make(void) {
    type* x = (type*)reverb_new<mutetines_object, type>(*Class);
    if (!x) return x;
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("decay"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("tone"));
    return x;
  }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<mutetines_object, type>(name, (t_newmethod)make);
    bind::add_float_method<decay>(*Class, "decay");
    bind::add_float_method<damp>(*Class, "tone");
    class_addmethod(*Class, (t_method)test, gensym("test"), A_NULL);
    post(banner, version);
  }
};

// ---------------------------------------------------------------- smear

template <class Tuning, t_class** Class>
struct smear_object {
  using bank = smear_state<Tuning>;
  using type = reverb_object<bank>;

  // Everything starts at zero and nothing is set.
  static void init(bank& b) { reverb::init(b); }
  static void share(bank&, const bank&) {}

  static void* make(void) { return reverb_new<smear_object, type>(*Class); }

  static void setup(const char* name, const char* banner) {
    *Class = reverb_class_new<smear_object, type>(name, (t_newmethod)make);
    post(banner, version);
  }
};

}  // namespace brisolde::reverb
