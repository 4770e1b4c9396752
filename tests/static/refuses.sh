#!/bin/sh
# The static library's check must refuse the planted archive (planted.cpp):
# fail, name each global of it that lies outside brisolde::, and none of
# those it accepts.
#   refuses.sh [check.sh's options] ARCHIVE
set -eu
here=$(dirname "$0")
out=$(sh "$here/check.sh" "$@" planted~) && { echo "FAIL the check accepts the planted archive:"; echo "$out"; exit 1; }
status=0
for name in planted_c_function planted_c_data planted_kernel planted_inline planted_variable planted_other_namespace; do
  printf '%s\n' "$out" | grep -q "^  .*$name" || { echo "FAIL the check misses $name"; status=1; }
done
for name in brisolde_setup planted_tilde_setup accepted_sorted accepted_counter std::; do
  printf '%s\n' "$out" | grep "^  " | grep -q "$name" && { echo "FAIL the check refuses $name, which it must accept"; status=1; }
done
[ $status -eq 0 ] || { printf '%s\n' "$out"; exit 1; }
echo "the check refuses the planted archive: $(printf '%s\n' "$out" | grep -c '^  ') globals outside brisolde::"
