// smearR~: the allpass diffusor in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void smearR_tilde_setup(void) {
  brisolde::bind::object<smear_object<right_tuning>>::setup("smearR~");
  post("[smearR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
