// Every object of the library at once, for a host that compiles it in.

#include "library.h"

#include "brisolde.h"
#include "brisolde_objects.h"

// Once per process: in a multi-instance host the classes are every instance's,
// those made later too (the host gives each new instance their methods).
BRISOLDE_EXPORT void brisolde_setup(void) {
  static bool done = false;
  if (done) return;
  done = true;
#define BRISOLDE_CALL(setup) setup();
  BRISOLDE_OBJECT_SETUPS(BRISOLDE_CALL)
#undef BRISOLDE_CALL
}
