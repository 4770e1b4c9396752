#!/bin/sh
# The library and its test kit compiled against each Pd header they may meet,
# warnings as errors, and the modules' host imports checked for each:
#
#   scripts/headers.sh [version...]   (default: 0.53 0.55 0.56)
#
# 0.53 and 0.55 are Debian 12's and Debian 13's puredata-dev, unpacked under
# $BUILD/headers/<version> (the system's own stay as they are); 0.56 is the
# src/m_pd.h of the release source (scripts/pdsource.sh finds it; without it
# that header is skipped, saying why). Each build is $BUILD/header-check/<version>.
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
. "$ROOT/scripts/debian13.sh"
. "$ROOT/scripts/pdsource.sh"

# Prints the folder holding m_pd.h of a version, getting it once.
header_dir() {  # <version>
  dir="$BUILD/headers/$1"
  case "$1" in
    0.53) suite=bookworm ;;
    0.55) suite=trixie ;;
    0.56)
      if [ ! -f "$dir/m_pd.h" ]; then
        pd_source "$BUILD/hosts/downloads" || { echo "headers: 0.56 skipped: $PD_SOURCE_MISSING; $PD_SOURCE_HOWTO" >&2; return 1; }
        mkdir -p "$dir"
        tar xzf "$PD_SOURCE" -C "$dir" --strip-components=2 "pure-data-$PD_RELEASE/src/m_pd.h"
      fi
      echo "$dir"; return 0 ;;
    *) echo "headers: no header $1 (0.53 0.55 0.56)" >&2; return 2 ;;
  esac
  if [ ! -f "$dir/root/usr/include/pd/m_pd.h" ]; then
    rm -rf "$dir"
    echo "headers: unpacking $suite's puredata-dev into $dir" >&2
    deb_unpack "$suite" "$BUILD/headers/apt-$suite" amd64 "$dir/root" puredata-dev >&2 || return 2
  fi
  echo "$dir/root/usr/include/pd"
}

status=0
[ $# -gt 0 ] || set -- 0.53 0.55 0.56
for v in "$@"; do
  # (1: skipped, saying why; else a failure)
  inc=$(header_dir "$v") || { [ $? -eq 1 ] || { echo "headers: FAIL no header $v"; status=1; }; continue; }
  got=$(sed -n 's/^#define PD_MINOR_VERSION \([0-9]*\).*/0.\1/p' "$inc/m_pd.h")
  [ "$got" = "$v" ] || { echo "headers: FAIL $inc/m_pd.h is Pd $got, not $v"; status=1; continue; }
  b="$BUILD/header-check/$v"
  mkdir -p "$BUILD/header-check"
  # The modules, for Pd and Pd64, the test kit and libbrisolde.a: nothing else includes the header.
  if ! cmake -S "$ROOT" -B "$b" -DCMAKE_BUILD_TYPE=Release -DPD_INCLUDE_DIR="$inc" -DBRISOLDE_TESTS=OFF \
      -DBRISOLDE_TESTKIT=ON -DCMAKE_CXX_FLAGS=-Werror >"$b.log" 2>&1; then
    tail -20 "$b.log"; echo "headers: FAIL configuring against Pd $v's header"; status=1; continue
  fi
  targets=$(cmake --build "$b" --target help | sed -n 's/^\.\.\. \(obj_[A-Za-z_]*\|obj64_[A-Za-z_]*\|bt\|bt64\|brisolde\)$/\1/p' | tr '\n' ' ')
  # shellcheck disable=SC2086
  if ! cmake --build "$b" -j "$JOBS" --target $targets >>"$b.log" 2>&1; then
    grep -m 20 -B2 -A6 'error' "$b.log"; echo "headers: FAIL building against Pd $v's header"; status=1; continue
  fi
  n=$(echo "$targets" | wc -w)
  # The imports against the host of the same version where make test got it, else the system's.
  host=$(command -v pd)
  for h in "$BUILD/hosts/$v/root/usr/lib/puredata/bin/pd" "$BUILD/hosts/$v/src/bin/pd"; do
    if [ -x "$h" ]; then host=$h; break; fi
  done
  imports=$(sh "$ROOT/tests/cross/check_pd_imports.sh" "$b/brisolde" .pd_linux "$ROOT/cmake/pd-imports.def" \
    "$host") || { echo "headers: FAIL against Pd $v's header: $imports"; status=1; continue; }
  echo "headers: Pd $v ($inc/m_pd.h): $n modules and kits built with -Werror; against $host: $imports"
done
exit $status
