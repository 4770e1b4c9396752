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
  # (class_new64 in a module for Pd64, whose header renames it: no Pd32 host loads that one)
  if ! nm -D --undefined-only "$m" | grep -q -E ' U class_new(64)?$'; then
    echo "FAIL $m does not take class_new from the host"; status=1
  fi
  # The functions of newer hosts only as weak references, which leave a module
  # loadable in an older host.
  if nm -D --undefined-only "$m" | grep -q ' U signal_setmultiout$'; then
    echo "FAIL $m needs signal_setmultiout, which hosts before 0.54 lack"; status=1
  fi
  if nm -D --undefined-only "$m" | grep -q ' U cos_table$'; then
    echo "FAIL $m needs cos_table, which a host built without its 512-step table may lack"; status=1
  fi
  # The host's symbols (s_signal, s_float, ...) as data: a multi-instance host
  # (libpd built with PDINSTANCE) keeps them per instance and has none such.
  if syms=$(nm -D --undefined-only "$m" | awk '$2 ~ /^s_[A-Za-z_]*$/ {print $2}' | tr '\n' ' ' | sed 's/ $//') && [ -n "$syms" ]; then
    echo "FAIL $m takes the host's $syms, which a multi-instance host lacks"; status=1
  fi
  if readelf -d "$m" | grep NEEDED | grep -v -E 'lib(m|c|mvec)\.so' | grep -q .; then
    echo "FAIL $m needs more than the C and math libraries:"; readelf -d "$m" | grep NEEDED; status=1
  fi
done
if [ "$count" -eq 0 ]; then echo "FAIL no modules in $dir"; exit 1; fi
echo "$count modules checked"
exit $status
