// mutetinesL~: the damped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* mutetinesL_class;

typedef mutetines_object<left_tuning, &mutetinesL_class> mutetinesL;
typedef mutetinesL::type t_mutetinesL;

BRISOLDE_EXPORT void mutetinesL_tilde_setup(void) {
  mutetinesL::setup("mutetinesL~", "[mutetinesL~] version %s by Brisolde, based on Talvenor's freeverb");
}
