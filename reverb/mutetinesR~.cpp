// mutetinesR~: the damped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

// Gives Pd a damped comb bank on the right tuning, with thin C-style functions that pass each call
// to the binding for this type.
static t_class* mutetinesR_class;

typedef mutetines_object<right_tuning, &mutetinesR_class> mutetinesR;
typedef mutetinesR::type t_mutetinesR;

static void* mutetinesR_new(void) { return bind::object<mutetinesR>::create(); }
static void mutetinesR_free(t_mutetinesR* x) { bind::object<mutetinesR>::free(x); }
// The count of active channels decides the grouping: 20 channels make 20 / 8 = 2 groups, and the
// last 4 stay on their own lines.
static void mutetinesR_dsp(t_mutetinesR* x, t_signal** sp) { bind::object<mutetinesR>::dsp(x, sp); }

BRISOLDE_EXPORT void mutetinesR_tilde_setup(void) {
  bind::object<mutetinesR>::setup("mutetinesR~", mutetinesR_new, mutetinesR_free, mutetinesR_dsp);
  post("[mutetinesR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
