// mutetinesL~: the damped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void mutetinesL_tilde_setup(void) {
  brisolde::bind::object<mutetines_object<left_tuning>>::setup("mutetinesL~");
  post("[mutetinesL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
