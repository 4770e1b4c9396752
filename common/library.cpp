// Every object of the library at once, for a host that compiles it in.

#include "library.h"

#include "brisolde.h"

// Once per process: in a multi-instance host the classes are every instance's,
// those made later too (the host gives each new instance their methods).
BRISOLDE_EXPORT void brisolde_setup(void) {
  static bool done = false;
  if (done) return;
  done = true;
  quadpair_tilde_setup();
  hullgauge_tilde_setup();
  levelwarp_tilde_setup();
  duck_tilde_setup();
  grindle_tilde_setup();
  snipcatch_tilde_setup();
  snipvoice_tilde_setup();
  tinesL_tilde_setup();
  tinesR_tilde_setup();
  mutetinesL_tilde_setup();
  mutetinesR_tilde_setup();
  smearL_tilde_setup();
  smearR_tilde_setup();
  damp_tilde_setup();
  crumbler_tilde_setup();
}
