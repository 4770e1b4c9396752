# shellcheck shell=sh
# The other tests on the other platforms: the unit tests, the host test suite
# and the C library's functions, run under the emulators or Wine.
#
#   cmd_units <arch...>       the unit tests built for a Linux architecture, run on it
#   cmd_hosttests <host...>   the whole host test suite in a host of another platform
#   cmd_libm <host...>        the C library's functions there against this machine's
cross_use build hosts

# The unit tests built for another architecture, run on it (statically linked,
# so the emulator needs none of its libraries).
cmd_units() {
  local status a t emu pass fail u
  status=0
  for a in "$@"; do
    t="linux-$a"
    cmd_build "$t"
    emu=$(emulator_of "$a")
    pass=0; fail=0
    for u in "$CROSS/$t/tests/cross/units/"unit_*; do
      [ -x "$u" ] || continue
      if $emu "$u" --gtest_brief=1 >"$u.log" 2>&1; then
        pass=$((pass + 1))
      else
        fail=$((fail + 1)); status=1
        echo "cross: FAIL $(basename "$u") on $a:"; tail -30 "$u.log"
      fi
    done
    [ $((pass + fail)) -gt 0 ] || { echo "cross: FAIL no unit tests built for $a"; status=1; }
    echo "cross: unit tests on $a: $pass passed, $fail failed"
  done
  return $status
}

# The whole host test suite, driving another architecture's host and modules.
# Tests that pin bits computed by this machine's C library (grindle~'s curve)
# or this processor's NaN sign fail there; bitexact says which differences those are.
cmd_hosttests() {
  local status system_host a t
  status=0
  # The tests registered for the system's host (those of the other hosts of
  # this machine name their host on their command line, which stands before
  # the environment a whole ctest run is given here: tests/lib/runner.h).
  system_host=$(BUILD="$BUILD" sh "$ROOT/scripts/hosts.sh" system | sed 's/[.]/[.]/g')
  for a in "$@"; do
    t=$(target_of "$a")
    cmd_build "$t"
    cmd_host "$a"
    echo "cross: the host tests in the $a host"
    (cd "$BUILD" && BRISOLDE_PD="$CROSS/host-$a/pd" BRISOLDE_MODULE_DIR="$CROSS/$t/brisolde" BRISOLDE_MODULE_EXT="$(ext_of "$t")" \
      BRISOLDE_TESTKIT_DIR="$CROSS/$t/tests/testkit" ctest -j "$JOBS" -R "^host[.].*[.]$system_host\$" --timeout 900) || status=1
  done
  return $status
}

# The C library's functions (those the objects call, over many inputs) on
# another platform against this machine's: where and by how much they differ.
cmd_libm() {
  local w t emu prog
  "$BUILD/tests/cross/libm/brisolde-libm" "$CROSS/libm-reference.bin"
  for w in "$@"; do
    t=$(target_of "$w")
    cmd_build "$t"
    case "$w" in windows-*) cmd_host "$w"; prog="$CROSS/$t/tests/cross/libm/brisolde-libm.exe" ;;
      *) prog="$CROSS/$t/tests/cross/libm/brisolde-libm" ;; esac
    emu=$(emulator_of "$w")
    $emu "$prog" "$CROSS/libm-$w.bin"
    "$BUILD/tests/cross/libm/brisolde-libm" --compare "$CROSS/libm-reference.bin" "$CROSS/libm-$w.bin" "$w"
  done
}
