// smearL~: the allpass diffusor in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

BRISOLDE_EXPORT void smearL_tilde_setup(void) {
  brisolde::bind::object<smear_object<left_tuning>>::setup("smearL~");
  post("[smearL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
