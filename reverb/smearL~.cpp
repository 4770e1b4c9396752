// smearL~: the allpass diffusor in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* smearL_class;

typedef smear_object<left_tuning, &smearL_class> smearL;
typedef smearL::type t_smearL;

BRISOLDE_EXPORT void smearL_tilde_setup(void) {
  smearL::setup("smearL~", "[smearL~] version %s by Brisolde, based on Talvenor's freeverb");
}
