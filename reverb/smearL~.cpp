// smearL~: the allpass diffusor in the left tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

// Makes the allpass diffusor loadable in Pd, with setup handing over the functions that create,
// free and schedule it.
static t_class* smearL_class;

// The stage has no settings, so smear_object adds no inlets, handlers or share to what
// reverb_stage provides.
typedef smear_object<left_tuning, &smearL_class> smearL;
typedef smearL::type t_smearL;

static void* smearL_new(void) { return bind::object<smearL>::create(); }
static void smearL_free(t_smearL* x) { bind::object<smearL>::free(x); }
static void smearL_dsp(t_smearL* x, t_signal** sp) { bind::object<smearL>::dsp(x, sp); }

BRISOLDE_EXPORT void smearL_tilde_setup(void) {
  bind::object<smearL>::setup("smearL~", smearL_new, smearL_free, smearL_dsp);
  post("[smearL~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
