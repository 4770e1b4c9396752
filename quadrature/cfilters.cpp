/*
 * Zeroes a network's memory, so the next sample follows only silence.
 */
#include "cfilters.h"

void init_cfilters(t_cfilters* cf) {
  cf->lastin = 0.0f;
  for (auto& set : cf->state)
    for (float& v : set) v = 0.0f;
}
