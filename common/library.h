/* brisolde compiled into a host (libbrisolde.a): brisolde_setup() registers
   every object of the library, once, after the host has started (libpd_init)
   and before a patch uses them; each object's own setup stays callable (the
   library calls those of the build's list, so each must be declared here). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void brisolde_setup(void);

void quadpair_tilde_setup(void);
void hullgauge_tilde_setup(void);
void levelwarp_tilde_setup(void);
void duck_tilde_setup(void);
void grindle_tilde_setup(void);
void snipcatch_tilde_setup(void);
void snipvoice_tilde_setup(void);
void tinesL_tilde_setup(void);
void tinesR_tilde_setup(void);
void mutetinesL_tilde_setup(void);
void mutetinesR_tilde_setup(void);
void smearL_tilde_setup(void);
void smearR_tilde_setup(void);
void damp_tilde_setup(void);
void crumbler_tilde_setup(void);

#ifdef __cplusplus
}
#endif
