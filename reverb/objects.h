// The tuned reverb stages as objects (common/object.h): a left and a right
// object differ only in their tuning, class pointer, class name and banner, so
// each module sets up one of these descriptions with its tuning and class. Each channel of a
// multichannel signal has its own lines; the settings are shared. Channels
// eight at a time run side by side in groups (groups.h), whose lines are
// those channels' lines while the grouping stands.
#pragma once

#include "m_pd.h"

#include "cpu.h"
#include "mutetines.h"
#include "object.h"
#include "smear.h"
#include "tines.h"

namespace brisolde::reverb {

// The host header and the main inlet's float, then each channel's stage. A
// dsp call never clears the lines; new channels start cleared, with the
// settings of the first (share).
template <class Bank>
struct reverb_object {
  t_object x_obj;
  t_float x_f;
  bind::channels<Bank> x_bank;
  bind::channels<typename Bank::group> x_groups;  // channels 0 to 8 * size - 1
  bind::ports<1, 1> x_io;
};

// Every stage's object: the channels' banks, grouped eight at a time, and
// the perform bodies on four or eight lanes (Wide), chosen in the dsp method.
template <class Bank, t_class** Class>
struct reverb_stage {
  using type = reverb_object<Bank>;
  static constexpr t_class** klass = Class;

  template <bool Wide>
  static void perform(type* x) {
    run_channels(x->x_bank.begin(), x->x_groups.begin(), x->x_groups.size(), x->x_io.active, x->x_io.input(0, 0),
                 x->x_io.output(0, 0), x->x_io.n, Wide);
  }
  static constexpr void (*routines[])(type*) = {perform<false>, perform<true>};
  static int schedule(const type*) { return cpu::wide(); }

  // Where the count of whole groups changes, every channel takes its lines
  // back before the states follow the channel count, and the groups form anew.
  static void before(type* x, int nch) {
    if (nch / group_width != x->x_groups.size()) {
      ungroup(x->x_bank.begin(), x->x_groups.begin(), x->x_groups.size());
      x->x_groups.release();
    }
  }
  static void prepare(type* x, t_signal**) {
    const int active = x->x_io.active;
    if (x->x_groups.size() == 0 && active >= group_width && x->x_groups.resize(active / group_width, [](auto&) {}))
      regroup(x->x_groups.begin(), x->x_groups.size(), x->x_bank.begin());
  }
  static void release(type* x) { x->x_groups.release(); }

  static constexpr auto states = &type::x_bank;
  static void clear(Bank& b) { reverb::init(b); }
};

// ---------------------------------------------------------------- tines

// The handlers are the left and right objects' both (tines_decay serves
// tinesL~ and tinesR~).

template <class Tuning, t_class** Class>
struct tines_object : reverb_stage<tines_state<Tuning>, Class> {
  using bank = tines_state<Tuning>;
  using type = reverb_object<bank>;

  static void share(bank& to, const bank& from) { to.x_feedback = from.x_feedback; }

  static void tines_decay(type* x, float f) {
    for (bank& b : x->x_bank) set_decay(b, f);
  }

  static constexpr bind::inlet inlets[] = {{"float", "decay"}};
  static constexpr bind::method methods[] = {bind::on<tines_decay>("decay")};
};

// ---------------------------------------------------------------- mutetines

template <class Tuning, t_class** Class>
struct mutetines_object : reverb_stage<mutetines_state<Tuning>, Class> {
  using bank = mutetines_state<Tuning>;
  using type = reverb_object<bank>;

  static void share(bank& to, const bank& from) {
    to.x_feedback = from.x_feedback;
    to.x_damp = from.x_damp;
    to.x_attenuator = from.x_attenuator;
  }

  static void mutetines_decay(type* x, float f) {
    for (bank& b : x->x_bank) set_decay(b, f);
  }
  static void mutetines_damp(type* x, float f) {
    for (bank& b : x->x_bank) set_tone(b, f);
  }

  static void mutetines_test(type* x) {
    const bank& b = x->x_bank[0];
    post("feedback is %f", (double)b.x_feedback);
    post("damp is %f", (double)b.x_damp);
    post("attenuator is %f", (double)b.x_attenuator);
  }

  static constexpr bind::inlet inlets[] = {{"float", "decay"}, {"float", "tone"}};
  static constexpr bind::method methods[] = {bind::on<mutetines_decay>("decay"), bind::on<mutetines_damp>("tone"),
                                             bind::on<mutetines_test>("test")};
};

// ---------------------------------------------------------------- smear

// Everything starts at zero and nothing is set.
template <class Tuning, t_class** Class>
struct smear_object : reverb_stage<smear_state<Tuning>, Class> {};

}  // namespace brisolde::reverb
