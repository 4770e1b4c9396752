#!/bin/sh
# The Pd hosts the library is tested in, beside the system's own:
#
#   scripts/hosts.sh get [host...]    fetch or build each host (once; cached under $BUILD/hosts)
#   scripts/hosts.sh pd <host>        print the command that runs that host
#   scripts/hosts.sh list             the hosts this machine can have
#   scripts/hosts.sh system           the name of the system's host (its version)
#   scripts/hosts.sh source           the release source's path (fails, saying why, when there is none)
#   scripts/hosts.sh get 0.55-gui     0.55 with Debian 13's GUI (puredata-gui) beside its core
#
# Hosts are named by the version they report: the system's Pd (`pd`, or $PD)
# under its own version (0.53 on Debian 12, 0.55 on Debian 13, ...); 0.55 and
# 0.55-64, Debian 13's puredata-core and puredata64-core unpacked beside it
# (they run on the system's libraries; the first not when the system's Pd is
# 0.55 itself); 0.56, built from the release source (scripts/pdsource.sh
# finds it; without it the host is marked unavailable and its tests skip).
# Each host gets a script $BUILD/hosts/<host>/pd ($HOSTS/<host>/pd) that runs
# it; a host this machine cannot have gets $HOSTS/<host>/unavailable instead,
# one line saying why.
#
# libpd, libpd-multi, libpd-64 (not in the list: no host suite runs in them):
# libpd, Pd's embeddable form, built by its own Makefile (the release source's
# libpd/ folder) with one instance, with one instance per thread (PDINSTANCE,
# as plugdata builds it: the Makefile's default), and with that and 64-bit
# floats. Each is a folder with libpd.so, libpd.a and the headers (include/);
# the test tree's host programs (tests/libpd) link them.
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
HOSTS=${HOSTS:-$BUILD/hosts}
case "$HOSTS" in /*) ;; *) HOSTS="$ROOT/$HOSTS" ;; esac
SYSTEM_PD=${PD:-$(command -v pd || true)}

. "$ROOT/scripts/pdsource.sh"

# A host's name from what it reports: "0.55" of "Pd-0.55.2 ...". A build
# without a compile date prints no -version line; every host answers the
# file-format check of "pd version" with its own version.
host_version() {  # <pd command...>
  v=$("$@" -version 2>&1 </dev/null | sed -n 's/^Pd-\([0-9]*[.][0-9]*\).*/\1/p' | head -1)
  [ -n "$v" ] || v=$("$@" -nogui -nosound -batch -stderr -noprefs -send "pd version 99; pd quit" 2>&1 </dev/null |
    sed -n 's/.*newer than this version (\([0-9]*[.][0-9]*\)) of Pd.*/\1/p' | head -1)
  echo "$v"
}

SYSTEM_HOST=""
if [ -n "$SYSTEM_PD" ]; then SYSTEM_HOST=$(host_version "$SYSTEM_PD"); fi
# The system's host first, then each other one it is not.
ALL_HOSTS=$SYSTEM_HOST
for h in 0.55 0.55-64 0.56; do
  [ "$h" = "$SYSTEM_HOST" ] || ALL_HOSTS="${ALL_HOSTS:+$ALL_HOSTS }$h"
done

APT_TAG=hosts
. "$ROOT/scripts/apt.sh"
. "$ROOT/scripts/debian13.sh"

# Written aside and moved into place: tests may be running the old one.
wrapper() {  # <host dir> <command...>
  dir=$1; shift
  { echo "#!/bin/sh"; echo "exec $* \"\$@\""; } >"$dir/pd.new"
  chmod +x "$dir/pd.new"
  if cmp -s "$dir/pd.new" "$dir/pd"; then rm -f "$dir/pd.new"; else mv -f "$dir/pd.new" "$dir/pd"; fi
}

get_055() {  # <host> <package> <binary>
  dir="$HOSTS/$1"
  if [ ! -x "$dir/root/usr/lib/puredata/bin/$3" ]; then
    rm -rf "$dir"
    echo "hosts: unpacking Debian 13's $2 into $dir"
    deb_unpack trixie "$HOSTS/apt-trixie" amd64 "$dir/root" "$2" || exit 1
  fi
  # -nrt: its real-time watchdog is in another package.
  wrapper "$dir" "\"$dir/root/usr/lib/puredata/bin/$3\"" -nrt
}

# A host this machine cannot have: its tests skip, saying why (the harness
# reads the line).
unavailable() {  # <host> <why>
  rm -rf "${HOSTS:?}/$1"
  mkdir -p "$HOSTS/$1"
  echo "host $1 skipped: $2; for its tests $PD_SOURCE_HOWTO" >"$HOSTS/$1/unavailable"
  echo "hosts: $(cat "$HOSTS/$1/unavailable")"
}

get_056() {
  dir="$HOSTS/0.56"
  src="$dir/src"
  if [ ! -x "$src/bin/pd" ]; then
    if [ "${BRISOLDE_DOWNLOAD:-1}" != "0" ] && ! command -v curl >/dev/null 2>&1 && ! command -v wget >/dev/null 2>&1 &&
      [ -z "${PD_SOURCE:-}" ]; then
      apt_install ca-certificates curl || true
    fi
    if ! pd_source "$HOSTS/downloads"; then
      # A file named by the caller that is not there is a mistake, not a machine without the source.
      if [ -n "${PD_SOURCE:-}" ]; then echo "hosts: $PD_SOURCE_MISSING" >&2; exit 1; fi
      unavailable 0.56 "$PD_SOURCE_MISSING"
      return 0
    fi
    apt_install autoconf automake libtool gettext make gcc
    rm -rf "$dir"
    mkdir -p "$src"
    echo "hosts: building Pd 0.56 from $PD_SOURCE in $src (about a minute and a half)"
    tar xzf "$PD_SOURCE" -C "$src" --strip-components=1
    (cd "$src" && ./autogen.sh && ./configure --disable-alsa --disable-oss --disable-jack \
       --disable-portaudio --disable-portmidi && make -j "${JOBS:-2}") >"$dir/build.log" 2>&1 ||
      { tail -40 "$dir/build.log"; exit 1; }
  fi
  wrapper "$dir" "\"$src/bin/pd\"" -nrt
}

get_libpd() {  # <host> <CPPFLAGS> <MORECFLAGS>
  dir="$HOSTS/$1"
  if [ ! -f "$dir/libpd.a" ] || [ ! -f "$dir/libpd.so" ]; then
    pd_source "$HOSTS/downloads" || { echo "hosts: $PD_SOURCE_MISSING; $PD_SOURCE_HOWTO" >&2; exit 1; }
    apt_install make gcc
    rm -rf "$dir"
    mkdir -p "$dir/src" "$dir/include"
    echo "hosts: building $1 from $PD_SOURCE in $dir (about ten seconds)"
    tar xzf "$PD_SOURCE" -C "$dir/src" --strip-components=1 --wildcards '*/src/*' '*/extra/*' '*/libpd/*'
    (cd "$dir/src/libpd" && make -j "${JOBS:-2}" CPPFLAGS="$2" MORECFLAGS="$3") >"$dir/build.log" 2>&1 ||
      { tail -40 "$dir/build.log"; exit 1; }
    cp "$dir/src/src/"*.h "$dir/include/"
    mv "$dir/src/libpd/libpd.so" "$dir/src/libpd/libpd.a" "$dir/"
    rm -rf "$dir/src"
  fi
}

# libpd's Makefile's own preprocessor flags, without its PDINSTANCE.
LIBPD_CPPFLAGS="-DPD -DUSEAPI_DUMMY -DPD_INTERNAL -DHAVE_UNISTD_H -I../src -DLIBPD_EXTRA"

# Debian 13's puredata-gui unpacked into 0.55's folder, where that pd starts
# its GUI from; where the system's Pd is 0.55, its GUI is the system's own.
get_055_gui() {
  if [ "$SYSTEM_HOST" = 0.55 ]; then get_system; return 0; fi
  get_055 0.55 puredata-core pd
  if [ ! -f "$HOSTS/0.55/root/usr/lib/puredata/tcl/pd-gui.tcl" ]; then
    echo "hosts: unpacking Debian 13's puredata-gui into $HOSTS/0.55"
    deb_unpack trixie "$HOSTS/apt-trixie" amd64 "$HOSTS/0.55/root" puredata-gui || exit 1
  fi
}

# The system's own Pd, as the user runs it.
get_system() {
  mkdir -p "$HOSTS/$SYSTEM_HOST"
  wrapper "$HOSTS/$SYSTEM_HOST" "\"$SYSTEM_PD\""
}

get() {
  for h in "$@"; do
    case "$h" in
      "${SYSTEM_HOST:-(none)}") get_system ;;
      0.55) get_055 0.55 puredata-core pd ;;
      0.55-64) get_055 0.55-64 puredata64-core pd64 ;;
      0.56) get_056 ;;
      libpd) get_libpd libpd "$LIBPD_CPPFLAGS" ""; echo "hosts: $h: $HOSTS/$h/libpd.so"; continue ;;
      libpd-multi) get_libpd libpd-multi "$LIBPD_CPPFLAGS -DPDINSTANCE" ""; echo "hosts: $h: $HOSTS/$h/libpd.so"; continue ;;
      libpd-64)
        get_libpd libpd-64 "$LIBPD_CPPFLAGS -DPDINSTANCE" "-DPD_FLOATSIZE=64"
        echo "hosts: $h: $HOSTS/$h/libpd.so"; continue ;;
      0.55-gui) get_055_gui; continue ;;
      *) echo "hosts: unknown host $h (hosts here: $ALL_HOSTS)" >&2; exit 2 ;;
    esac
    if [ -e "$HOSTS/$h/unavailable" ]; then continue; fi
    v=$(host_version "$HOSTS/$h/pd")
    [ "${v%%-*}" = "${h%%-*}" ] || { echo "hosts: FAIL $HOSTS/$h/pd reports version ${v:-(none)}, not $h" >&2; exit 1; }
    echo "hosts: $h: $HOSTS/$h/pd"
  done
}

case "${1:-}" in
  get) shift; [ $# -gt 0 ] || set -- $ALL_HOSTS; get "$@" ;;
  pd) echo "$HOSTS/$2/pd" ;;
  list) echo "$ALL_HOSTS" ;;
  system) echo "$SYSTEM_HOST" ;;
  source) pd_source "$HOSTS/downloads" || { echo "hosts: $PD_SOURCE_MISSING" >&2; exit 1; }; echo "$PD_SOURCE" ;;
  *) sed -n '2,26p' "$0" >&2; exit 2 ;;
esac
