// smearR~: the allpass diffusor in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* smearR_class;

typedef smear_object<right_tuning, &smearR_class> smearR;
typedef smearR::type t_smearR;

BRISOLDE_EXPORT void smearR_tilde_setup(void) {
  smearR::setup("smearR~", "[smearR~] version %s by Brisolde, based on Talvenor's freeverb");
}
