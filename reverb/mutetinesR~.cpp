// mutetinesR~: the damped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void mutetinesR_tilde_setup(void) {
  brisolde::bind::object<mutetines_object<right_tuning>>::setup("mutetinesR~");
  post("[mutetinesR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
