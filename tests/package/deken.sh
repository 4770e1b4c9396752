#!/bin/sh
# usage: deken.sh <build dir>
# The package as Pd's package manager installs it: Debian's pd-deken plugin,
# loaded in Pd 0.53's GUI on a virtual X display, installs the .dek that
# `make package` made (<build dir>/package) from file, through its own
# install procedure with its SHA-256 check on, into a fresh folder (the GUI
# plugin beside this script drives it); then the same in Pd 0.55's GUI with
# the deken it comes with. A copy of the package with one byte changed must
# be refused by that check first. The architecture check must take the
# package for every platform its name lists, and not for some others. Then,
# from the folder installed in 0.53, Pd 0.53 and Pd64 0.55 create every
# object and open every object's help through the popup's Help, and every
# help patch and example opens clean (the host tests run on that folder).
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$build/package/deken

set -- "$build"/package/*.dek
[ $# = 1 ] && [ -f "$1" ] || { echo "deken.sh: no single .dek in $build/package: make package first" >&2; exit 2; }
dek=$1
name=$(basename "$dek")

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! have_pkg pd-deken; then
  SUDO=""; [ "$(id -u)" != "0" ] && SUDO="sudo"
  echo "deken.sh: installing pd-deken"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends pd-deken || exit 2
fi
plugin=$(dpkg-query -L pd-deken | grep '/deken-plugin\.tcl$' | head -1)
[ -n "$plugin" ] || { echo "deken.sh: pd-deken has no deken-plugin.tcl" >&2; exit 2; }
version=$(dpkg-query -W -f='${Version}' pd-deken | sed 's/-[^-]*$//')

rm -rf "$work"
mkdir -p "$work/file" "$work/tampered"
cp "$dek" "$dek.sha256" "$work/file/"
cp "$dek" "$dek.sha256" "$work/tampered/"
# One byte in the middle of the archive changed, the checksum kept.
size=$(wc -c <"$dek")
printf 'X' | dd of="$work/tampered/$name" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
cmp -s "$dek" "$work/tampered/$name" && { echo "deken.sh: the tampered copy is unchanged" >&2; exit 2; }

. "$here/../xvfb.sh"
start_xvfb "$work" 1600x1200 deken.sh

others="Windows-i386-64 Darwin-arm64-64 Linux-riscv64-32 Linux-ppc64le-32 FreeBSD-amd64-32 Windows-arm64-32"
named=$(echo "$name" | sed 's/^[^(]*//; s/\.dek$//; s/[()]/ /g')
status=0
fail() { echo "deken.sh: FAIL $*"; status=1; }

# install <label> <deken version expected, or any> <pd> <pd flags...>: one
# GUI session that installs the changed copy, then the package, into
# $work/<label>/into.
install() {
  label=$1 want=$2 pd=$3
  shift 3
  into=$work/$label/into
  report=$work/$label/report.txt
  mkdir -p "$into"
  DISPLAY=$display BRISOLDE_DEKEN_OUT=$report BRISOLDE_DEKEN_FILES="$work/tampered/$name $work/file/$name" \
    BRISOLDE_DEKEN_INTO=$into BRISOLDE_DEKEN_OTHERS="$others" \
    timeout -s KILL 120 "$pd" -nosound -nomidi -noprefs -stderr "$@" -path "$here" \
    >"$work/$label/pd.log" 2>&1 </dev/null
  [ -s "$report" ] || { fail "$label: the GUI reported nothing; pd's output:"; cat "$work/$label/pd.log"; return; }
  got=$(sed -n 's/^deken //p' "$report")
  [ "$want" = any ] && [ "$got" != none ] || [ "$got" = "$want" ] || fail "$label: the package manager was deken $got, not $want"
  grep -qxF "installed tampered 0" "$report" || fail "$label: the copy with a changed byte was installed"
  grep '^dialog ' "$report" | grep -q 'SHA256 verification of .*/tampered/.* failed' ||
    fail "$label: the SHA-256 check did not refuse the changed copy"
  grep -qxF "installed file 1" "$report" || fail "$label: the package was not installed into $into"
  grep '^dialog ' "$report" | grep -v 'SHA256 verification of .*/tampered/.* failed' | grep . &&
    fail "$label: the package manager asked or complained (above)"
  for p in $named; do grep -qxF "arch $p 1" "$report" || fail "$label: the architecture check refuses $p"; done
  for p in $others; do grep -qxF "arch $p 0" "$report" || fail "$label: the architecture check takes $p"; done
  [ $status = 0 ] && echo "deken.sh: $label: deken $got$(grep -q '^repaired' "$report" && echo ' (its SHA-256 check repaired, see the plugin)') installed the package with its SHA-256 check (a changed copy refused) and takes it for $(echo $named | wc -w) platforms"
}
# Debian's pd-deken in Pd 0.53's GUI; then Pd 0.55's GUI with its own deken.
install 0.53 "$version" pd -path "$(dirname "$(dirname "$plugin")")"
BUILD=$build sh "$root/scripts/hosts.sh" get 0.55-gui >/dev/null || exit 2
install 0.55 any "$build/hosts/0.55/pd"
[ $status = 0 ] || exit 1

# The installed folder holds what the package holds.
installed=$work/0.53/into/brisolde
for label in 0.53 0.55; do
  if ! diff -r "$build/package/brisolde" "$work/$label/into/brisolde" >"$work/$label/diff.txt"; then
    fail "$label: the installed folder differs from the package's:"; head -20 "$work/$label/diff.txt"
  fi
done

# From there: every object created and its help opened, every patch clean.
for host in 0.53 0.55-64; do
  hostarg=""
  [ "$host" = 0.53 ] || hostarg="--host $build/hosts/$host"
  for t in "host_helplookup_test --gtest_filter=HelpLookup.EveryObject*" \
           "host_patches_test --gtest_filter=Patches/OpensCleanly.*"; do
    # shellcheck disable=SC2086
    if env BRISOLDE_EXAMPLES_DIR="$installed/examples" "$build"/tests/$t $hostarg --modules "$installed" \
         --module-ext .l_amd64 --gtest_brief=1 >"$work/$host-${t%% *}.log" 2>&1; then
      echo "deken.sh: $host: ${t%% *} on the installed folder passed: $(sed -n 's/^\[  PASSED  \] //p' "$work/$host-${t%% *}.log")"
    else
      cat "$work/$host-${t%% *}.log"; fail "$host: ${t%% *} on the installed folder"
    fi
  done
done
exit $status
