// An archive the static library's check must refuse: beside what it accepts
// (the setup functions, names inside brisolde::, the C++ runtime's weak
// instantiations), globals of every kind that could meet another library's.

#include <algorithm>
#include <vector>

extern "C" {
void brisolde_setup(void) {}
void planted_tilde_setup(void) {}
// A C function and C data of the global namespace.
void planted_c_function(void) {}
int planted_c_data = 1;
}

// A C++ function, an inline function and a variable of the global namespace,
// and a function of another namespace.
void planted_kernel(float*) {}
__attribute__((used)) inline int planted_inline(int x) { return x + 1; }
int planted_variable = 2;
namespace snip {
int planted_other_namespace(int x) { return planted_inline(x); }
}  // namespace snip

namespace brisolde {
// Accepted: inside the namespace, with an instantiation of the runtime.
int accepted_sorted(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[0];
}
inline int accepted_counter = 0;
int accepted_count() { return accepted_counter++; }
struct accepted_item {
  int v;
  bool operator<(const accepted_item& o) const { return v < o.v; }
};
}  // namespace brisolde

// A weak instantiation of the runtime's: accepted.
template void std::sort<brisolde::accepted_item*>(brisolde::accepted_item*, brisolde::accepted_item*);
