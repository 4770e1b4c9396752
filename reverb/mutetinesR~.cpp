// mutetinesR~: the damped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* mutetinesR_class;

typedef mutetines_object<right_tuning, &mutetinesR_class> mutetinesR;
typedef mutetinesR::type t_mutetinesR;

BRISOLDE_EXPORT void mutetinesR_tilde_setup(void) {
  mutetinesR::setup("mutetinesR~", "[mutetinesR~] version %s by Brisolde, based on Talvenor's freeverb");
}
