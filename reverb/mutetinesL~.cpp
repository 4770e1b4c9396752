// mutetinesL~: the damped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

// Registers the damped comb bank with Pd and forwards creation, freeing and DSP calls to the
// shared binding, so no signal code runs here.
static t_class* mutetinesL_class;

// The template takes this pointer's address, a compile-time constant, so the type can be formed
// while the pointer is still null.
typedef mutetines_object<left_tuning, &mutetinesL_class> mutetinesL;
typedef mutetinesL::type t_mutetinesL;

static void* mutetinesL_new(void) { return bind::object<mutetinesL>::create(); }
static void mutetinesL_free(t_mutetinesL* x) { bind::object<mutetinesL>::free(x); }
static void mutetinesL_dsp(t_mutetinesL* x, t_signal** sp) { bind::object<mutetinesL>::dsp(x, sp); }

BRISOLDE_EXPORT void mutetinesL_tilde_setup(void) {
  bind::object<mutetinesL>::setup("mutetinesL~", mutetinesL_new, mutetinesL_free, mutetinesL_dsp);
  post("[mutetinesL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
