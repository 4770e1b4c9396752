// The tuned reverb stages as objects (common/object.h): a left and a right
// object differ only in their tuning, class name and banner, so each module
// sets up one of these descriptions with its tuning. Each channel of a
// multichannel signal has its own lines; the settings are shared.
#pragma once

#include "m_pd.h"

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
  bind::ports<1, 1> x_io;
};

template <class Bank>
void reverb_perform(reverb_object<Bank>* x) {
  run_channels(x->x_bank.begin(), x->x_io.active, x->x_io.input(0, 0), x->x_io.output(0, 0), x->x_io.n);
}

// ---------------------------------------------------------------- tines

template <class Tuning>
struct tines_object {
  using bank = tines_state<Tuning>;
  using type = reverb_object<bank>;

  static void clear(bank& b) { tines_init(b); }
  static void share(bank& to, const bank& from) { to.x_feedback = from.x_feedback; }

  static void decay(type* x, float f) {
    for (bank& b : x->x_bank) tines_decay(b, f);
  }

  static constexpr auto states = &type::x_bank;
  static constexpr auto perform = reverb_perform<bank>;
  static constexpr bind::inlet inlets[] = {{"float", "decay"}};
  static constexpr bind::method methods[] = {bind::on<decay>("decay")};
};

// ---------------------------------------------------------------- mutetines

template <class Tuning>
struct mutetines_object {
  using bank = mutetines_state<Tuning>;
  using type = reverb_object<bank>;

  static void clear(bank& b) { mutetines_init(b); }
  static void share(bank& to, const bank& from) {
    to.x_feedback = from.x_feedback;
    to.x_damp = from.x_damp;
    to.x_attenuator = from.x_attenuator;
  }

  static void decay(type* x, float f) {
    for (bank& b : x->x_bank) mutetines_decay(b, f);
  }
  static void damp(type* x, float f) {
    for (bank& b : x->x_bank) mutetines_tone(b, f);
  }

  static void test(type* x) {
    const bank& b = x->x_bank[0];
    post("feedback is %f", (double)b.x_feedback);
    post("damp is %f", (double)b.x_damp);
    post("attenuator is %f", (double)b.x_attenuator);
  }

  static constexpr auto states = &type::x_bank;
  static constexpr auto perform = reverb_perform<bank>;
  static constexpr bind::inlet inlets[] = {{"float", "decay"}, {"float", "tone"}};
  static constexpr bind::method methods[] = {bind::on<decay>("decay"), bind::on<damp>("tone"), bind::on<test>("test")};
};

// ---------------------------------------------------------------- smear

template <class Tuning>
struct smear_object {
  using bank = smear_state<Tuning>;
  using type = reverb_object<bank>;

  // Everything starts at zero and nothing is set.
  static void clear(bank&) {}

  static constexpr auto states = &type::x_bank;
  static constexpr auto perform = reverb_perform<bank>;
};

}  // namespace brisolde::reverb
