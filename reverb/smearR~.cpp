// smearR~: the allpass diffusor in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

// Connects the right-tuned diffusor to Pd through the same three callbacks and one setup entry
// point.
static t_class* smearR_class;

typedef smear_object<right_tuning, &smearR_class> smearR;
typedef smearR::type t_smearR;

static void* smearR_new(void) { return bind::object<smearR>::create(); }
static void smearR_free(t_smearR* x) { bind::object<smearR>::free(x); }
static void smearR_dsp(t_smearR* x, t_signal** sp) { bind::object<smearR>::dsp(x, sp); }

// Pd derives this symbol from the object's name, writing the tilde as _tilde, so the two must be
// renamed together.
BRISOLDE_EXPORT void smearR_tilde_setup(void) {
  bind::object<smearR>::setup("smearR~", smearR_new, smearR_free, smearR_dsp);
  post("[smearR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
