#include "network.h"

namespace brisolde::quadrature {

void network::clear() {
  lastin = 0.0f;
  for (auto& set : state)
    for (float& v : set) v = 0.0f;
}

}  // namespace brisolde::quadrature
