# shellcheck shell=sh
# The bit-exactness run (tests/cross/bitexact.cpp): every object's bits in a
# host of another platform against this machine's x86-64 build.
#
#   cmd_bitexact <host...>   the Linux hosts' own cross builds (and their Pd64 builds)
#   cmd_windows [host...]    the package's Windows modules in Pd for Windows under
#                            Wine, and every help patch and example opened there
cross_use build hosts package

BITEXACT="$BUILD/tests/cross/brisolde-bitexact"

# One run: <pd> with the modules of <folder> under <extension>, the test kit
# of the cross build <target>, the models computed by <expect>.
# Pd for Windows under Wine ends at once, printing nothing, in one start of
# some hundreds: such a run runs again (--again), and says so.
bitexact_run() {  # <pd> <folder> <extension> <target> <name> <expect>
  local again=0
  case "$5" in windows-*) again=1 ;; esac
  # shellcheck disable=SC2086
  "$BITEXACT" --pd "$1" --modules "$2" --testkit "$CROSS/$4/tests/testkit" \
    --ext "$3" --name "$5" --jobs "$JOBS" --expect "$6" --again $again ${BITEXACT_FLAGS:-}
}

cmd_bitexact() {
  local status a t
  [ -x "$BITEXACT" ] || { echo "cross: $BITEXACT missing: build the native tree first (make build)"; exit 1; }
  status=0
  for a in "$@"; do
    t=$(target_of "$a")
    cmd_build "$t"
    cmd_host "$a"
    echo "cross: bit-exactness of the $a build in the $a host against x86-64"
    bitexact_run "$CROSS/host-$a/pd" "$CROSS/$t/brisolde" "$(ext_of "$t")" "$t" "$a" "$(expect_of "$a")" || status=1
    # The Pd64 modules of a Linux build in Debian 13's Pd64 of the architecture,
    # with the models computed by the C library it runs with (Debian 13's,
    # whose atanf on ARM is not Debian 12's).
    case "$t" in linux-*)
      if ls "$CROSS/$t/brisolde/"*"$(ext_of "$t-64")" >/dev/null 2>&1; then
        cmd_host64 "$a"
        echo "cross: bit-exactness of the $a Pd64 build in the $a Pd64 host against x86-64"
        bitexact_run "$CROSS/host64-$a/pd" "$CROSS/$t/brisolde" "$(ext_of "$t-64")" "$t" "$a-64" \
          "$CROSS/host64-$a/run $CROSS/$t/tests/cross/expect/brisolde-expect-shared" || status=1
      fi ;;
    esac
  done
  return $status
}

# The package's Windows modules as a user's Windows host finds them (make
# package first, or it is made here).
cmd_windows() {
  local hosts patches dir status w t ext
  hosts=${*:-windows-amd64 windows-i386 windows-amd64-64}
  patches="$BUILD/tests/host_patches_test"
  [ -x "$BITEXACT" ] && [ -x "$patches" ] ||
    { echo "cross: $BITEXACT or $patches missing: build the native tree first"; exit 1; }
  dir="$BUILD/package/windows"
  package_unpack "$dir"
  status=0
  for w in $hosts; do
    t=$(target_of "$w")
    case "$w" in *-64) ext=$(ext_of "$w") ;; *) ext=$(ext_of "$t") ;; esac
    cmd_build "$t"
    cmd_host "$w"
    echo "cross: bit-exactness of the package's $ext modules in the $w host against x86-64"
    bitexact_run "$CROSS/host-$w/pd" "$dir/brisolde" "$ext" "$t" "$w" "$(expect_of "$w")" || status=1
    echo "cross: every help patch and example of the package in the $w host"
    "$patches" --pd "$CROSS/host-$w/pd" --modules "$dir/brisolde" --module-ext "$ext" --again \
      --gtest_brief=1 --gtest_filter='Patches/OpensCleanly.*:OpensCleanlyChecker.*' || status=1
  done
  return $status
}
