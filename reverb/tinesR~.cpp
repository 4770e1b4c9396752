// tinesR~: the undamped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void tinesR_tilde_setup(void) {
  brisolde::bind::object<tines_object<right_tuning>>::setup("tinesR~");
  post("[tinesR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
