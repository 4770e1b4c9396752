// tinesL~: the undamped comb bank in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* tinesL_class;

typedef tines_object<left_tuning, &tinesL_class> tinesL;
typedef tinesL::type t_tinesL;

BRISOLDE_EXPORT void tinesL_tilde_setup(void) {
  tinesL::setup("tinesL~", "[tinesL~] version %s by Brisolde, based on Talvenor's freeverb");
}
