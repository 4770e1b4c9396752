// tinesR~: the undamped comb bank in the right tuning.

#include "objects.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

static t_class* tinesR_class;

// The address of tinesR_class, not its value, is the template argument, since only the address is
// known at compile time.
typedef tines_object<right_tuning, &tinesR_class> tinesR;
typedef tinesR::type t_tinesR;

static void* tinesR_new(void) { return bind::object<tinesR>::create(); }
static void tinesR_free(t_tinesR* x) { bind::object<tinesR>::free(x); }
static void tinesR_dsp(t_tinesR* x, t_signal** sp) { bind::object<tinesR>::dsp(x, sp); }

// Pd looks this name up when loading tinesR~; the tilde is spelled out because a C identifier
// cannot hold one.
BRISOLDE_EXPORT void tinesR_tilde_setup(void) {
  bind::object<tinesR>::setup("tinesR~", tinesR_new, tinesR_free, tinesR_dsp);
  post("[tinesR~] version %s by Brisolde, based on Talvenor's freeverb", brisolde::version);
}
