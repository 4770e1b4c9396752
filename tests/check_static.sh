#!/bin/sh
# libpd hosts compile libbrisolde.a in beside libpd and other libraries: it
# defines nothing global but brisolde_setup and each object's setup function,
# every one of which it has.
lib="$1"; shift
want=$( { echo brisolde_setup; for o in "$@"; do echo "$o" | sed 's/~$/_tilde/; s/$/_setup/'; done; } | sort)
have=$(nm -g --defined-only "$lib" | awk 'NF == 3 {print $3}' | sort)
if [ "$have" != "$want" ]; then
  echo "FAIL $lib defines, as globals:"; echo "$have" | tr '\n' ' '; echo
  echo "instead of:"; echo "$want" | tr '\n' ' '; echo
  exit 1
fi
echo "$lib: $(echo "$have" | wc -l) global symbols, the setup functions"
