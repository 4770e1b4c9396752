// tinesL~: the undamped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

// Offers the undamped comb bank to Pd, leaving object lifetime and DSP scheduling to the binding
// that its callbacks call.
static t_class* tinesL_class;

// A decay message sets every channel's bank, so all share one feedback; a NaN leaves the old
// value.
typedef tines_object<left_tuning, &tinesL_class> tinesL;
typedef tinesL::type t_tinesL;

static void* tinesL_new(void) { return bind::object<tinesL>::create(); }
static void tinesL_free(t_tinesL* x) { bind::object<tinesL>::free(x); }
static void tinesL_dsp(t_tinesL* x, t_signal** sp) { bind::object<tinesL>::dsp(x, sp); }

BRISOLDE_EXPORT void tinesL_tilde_setup(void) {
  bind::object<tinesL>::setup("tinesL~", tinesL_new, tinesL_free, tinesL_dsp);
  post("[tinesL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
