#!/bin/sh
# The library for every platform from one Debian x86-64 machine, the same bits
# proved in hosts of the other architectures, and one package of it all. Each
# command is one job's, in scripts/cross/<job>.sh (the helpers they share in
# scripts/cross/lib.sh):
#
# toolchains.sh
#   scripts/cross.sh deps [target...]      compilers, emulators, zip (apt-get, when missing)
# build.sh
#   scripts/cross.sh build [target...]     cross builds under $BUILD/cross/<target>
#   scripts/cross.sh check-dlls            exports and imports of the Windows modules
#   scripts/cross.sh check-macho           slices, exports, imports, signature of the macOS modules
#   scripts/cross.sh check-static          the names of libbrisolde.a for Windows and macOS
# hosts.sh
#   scripts/cross.sh host <host...>        a Pd of another platform under $BUILD/cross/host-<host>
#   scripts/cross.sh host64 <arch...>      Debian 13's Pd64 of <arch> under $BUILD/cross/host64-<arch>
# bitexact.sh
#   scripts/cross.sh bitexact <host...>    the bit-exactness run against the x86-64 build (and Pd64's on Linux)
#   scripts/cross.sh windows [host...]     the package's Windows modules in Pd for Windows under Wine:
#                                          the bit-exactness run and every patch opened
# tests.sh
#   scripts/cross.sh units <arch...>       the unit tests built for <arch> (Linux), run on it
#   scripts/cross.sh hosttests <host...>   the whole host test suite in that host
#   scripts/cross.sh libm <host...>        the C library's functions there against this machine's
# package.sh
#   scripts/cross.sh package               $BUILD/package/brisolde[v...](...).dek (runs no host)
#   scripts/cross.sh package-check         every host at hand creates every object from it
#
# Targets: linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64
# darwin-fat (macos-x86_64 and macos-arm64 joined) (default: all). Hosts:
# i386 arm64 armhf (Debian's Pd), windows-i386 windows-amd64 and
# windows-amd64-64 (Pd and Pd64 built from its release source, run under Wine). $BUILD is the native build folder
# (default build); it must have been built first for bitexact, windows and
# package (the make targets see to that).
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/cross/lib.sh"

sub=${1:-}
[ $# -gt 0 ] && shift
case "$sub" in
  deps) cross_use toolchains; cmd_deps "$@" ;;
  build) cross_use build; cmd_build "$@" ;;
  check-dlls) cross_use build; cmd_check_dlls ;;
  check-macho) cross_use build; cmd_check_macho ;;
  check-static) cross_use build; cmd_check_static ;;
  host) cross_use hosts; cmd_host "$@" ;;
  host64) cross_use hosts; cmd_host64 "$@" ;;
  bitexact) cross_use bitexact; cmd_bitexact "$@" ;;
  windows) cross_use bitexact; cmd_windows "$@" ;;
  units) cross_use tests; cmd_units "$@" ;;
  hosttests) cross_use tests; cmd_hosttests "$@" ;;
  libm) cross_use tests; cmd_libm "$@" ;;
  package) cross_use package; cmd_package ;;
  package-check) cross_use package; cmd_package_check ;;
  *) sed -n '2,/^[^#]/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
