#!/bin/sh
# Every module exports its setup function and nothing else, and leaves the
# host's functions for the host to resolve when it loads the module.
dir="$1"; ext="$2"
status=0; count=0
for m in "$dir"/*"$ext"; do
  [ -e "$m" ] || continue
  count=$((count + 1))
  name=$(basename "$m" "$ext" | sed 's/~$/_tilde/')
  exports=$(nm -D --defined-only "$m" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort | tr '\n' ' ')
  if [ "$exports" != "${name}_setup " ]; then
    echo "FAIL $m exports: $exports"; status=1
  fi
  if ! nm -D --undefined-only "$m" | grep -q ' U class_new$'; then
    echo "FAIL $m does not take class_new from the host"; status=1
  fi
  if readelf -d "$m" | grep NEEDED | grep -v -E 'lib(m|c|mvec)\.so' | grep -q .; then
    echo "FAIL $m needs more than the C and math libraries:"; readelf -d "$m" | grep NEEDED; status=1
  fi
done
if [ "$count" -eq 0 ]; then echo "FAIL no modules in $dir"; exit 1; fi
echo "$count modules checked"
exit $status
