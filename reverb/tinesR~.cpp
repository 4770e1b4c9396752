// tinesR~: the undamped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;

static t_class* tinesR_class;

typedef tines_object<right_tuning, &tinesR_class> tinesR;
typedef tinesR::type t_tinesR;

BRISOLDE_EXPORT void tinesR_tilde_setup(void) {
  tinesR::setup("tinesR~", "[tinesR~] version %s by Brisolde, based on Talvenor's freeverb");
}
