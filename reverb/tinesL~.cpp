// tinesL~: the undamped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void tinesL_tilde_setup(void) {
  brisolde::bind::object<tines_object<left_tuning>>::setup("tinesL~");
  post("[tinesL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
