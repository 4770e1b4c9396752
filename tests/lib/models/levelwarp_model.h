// The fields of levelwarp~ that the handlers and the block routine use, laid
// out as the object lays them out: the tests run the object's own kernel on it.
#pragma once

#include <cstdint>

#include "dynamics/warpcore.h"
#include "quadrature/cfilters.h"

struct WarpFields {
  int32_t x_bypass = 0;
  int32_t x_blocksize = 0;
  int32_t x_index = 0;
  float x_fade = 0;
  float x_amount = 0;
  float x_dBpoint = -12;
  float x_env = 0;
  float x_decaycoef = 0;
  float x_decay = 0;
  float x_table[warp_table_size] = {};
  t_cfilters x_cf = {};
};

// The object's state as it starts: the library's own table.
struct WarpModel : WarpFields {
  WarpModel() {
    init_cfilters(&x_cf);
    warp_fill_table(x_table, x_amount, x_dBpoint);
  }
};
