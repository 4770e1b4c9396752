#!/bin/sh
# The Pd hosts the library is tested in, beside the system's own:
#
#   scripts/hosts.sh get <host...>    fetch or build each host (once; cached under $BUILD/hosts)
#   scripts/hosts.sh pd <host>        print the command that runs that host
#   scripts/hosts.sh list             the hosts this machine can have
#   scripts/hosts.sh source           print the release source's path (fails when there is none)
#
# Hosts: 0.53 (the system's Pd, Debian 12's puredata-core), 0.55 and 0.55-64
# (Debian 13's puredata-core and puredata64-core, unpacked beside the system's
# host; they run on Debian 12's libraries), 0.56 (built from the release source
# in $PD_SOURCE, default ../shared/hosts/pure-data-0.56-5.tar.gz).
# Each host gets a script $BUILD/hosts/<host>/pd ($HOSTS/<host>/pd) that runs it.
#
# libpd, libpd-multi, libpd-64: libpd, Pd's embeddable form, built by its own
# Makefile (the release source's libpd/ folder) with one instance, with one
# instance per thread (PDINSTANCE, as plugdata builds it: the Makefile's
# default) and with that and 64-bit floats. Each is a folder with libpd.so,
# libpd.a and the headers (include/); the test tree's host program
# (tests/libpd) links them and is their pd.
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
HOSTS=${HOSTS:-$BUILD/hosts}
case "$HOSTS" in /*) ;; *) HOSTS="$ROOT/$HOSTS" ;; esac
# The release source sits in ../shared/hosts beside the main checkout; a
# worktree finds it beside the checkout that holds its repository.
if [ -z "${PD_SOURCE:-}" ]; then
  PD_SOURCE=$ROOT/../shared/hosts/pure-data-0.56-5.tar.gz
  common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  if [ ! -f "$PD_SOURCE" ] && [ -n "$common" ]; then
    PD_SOURCE=$(dirname "$common")/../shared/hosts/pure-data-0.56-5.tar.gz
  fi
fi
ALL_HOSTS="0.53 0.55 0.55-64 0.56 libpd libpd-multi libpd-64"

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_install() {
  need=""
  for p in "$@"; do have_pkg "$p" || need="$need $p"; done
  [ -z "$need" ] && return 0
  echo "hosts: installing$need"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $need
}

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
    mkdir -p "$dir/deb"
    echo "hosts: unpacking Debian 13's $2 into $dir"
    apt13 "$HOSTS/apt-trixie" amd64 update -qq >"$dir/download.log" 2>&1 || { cat "$dir/download.log"; exit 1; }
    (cd "$dir/deb" && apt13 "$HOSTS/apt-trixie" amd64 download -q "$2" >>"$dir/download.log" 2>&1) || { cat "$dir/download.log"; exit 1; }
    for d in "$dir"/deb/*.deb; do dpkg -x "$d" "$dir/root"; done
  fi
  # -nrt: its real-time watchdog is in another package.
  wrapper "$dir" "\"$dir/root/usr/lib/puredata/bin/$3\"" -nrt
}

get_056() {
  dir="$HOSTS/0.56"
  src="$dir/src"
  if [ ! -x "$src/bin/pd" ]; then
    need_source
    apt_install autoconf automake libtool gettext make gcc
    rm -rf "$dir"
    mkdir -p "$src"
    echo "hosts: building Pd 0.56 from $(basename "$PD_SOURCE") in $src (about a minute and a half)"
    tar xzf "$PD_SOURCE" -C "$src" --strip-components=1
    (cd "$src" && ./autogen.sh && ./configure --disable-alsa --disable-oss --disable-jack \
       --disable-portaudio --disable-portmidi && make -j "${JOBS:-2}") >"$dir/build.log" 2>&1 ||
      { tail -40 "$dir/build.log"; exit 1; }
  fi
  wrapper "$dir" "\"$src/bin/pd\"" -nrt
}

need_source() {
  [ -f "$PD_SOURCE" ] || {
    echo "hosts: Pd 0.56's release source $PD_SOURCE is missing: name the pure-data-0.56-5.tar.gz of Pd's releases with PD_SOURCE=<file>" >&2
    exit 1
  }
}

get_libpd() {  # <host> <CPPFLAGS> <MORECFLAGS>
  dir="$HOSTS/$1"
  if [ ! -f "$dir/libpd.a" ] || [ ! -f "$dir/libpd.so" ]; then
    need_source
    apt_install make gcc
    rm -rf "$dir"
    mkdir -p "$dir/src" "$dir/include"
    echo "hosts: building $1 from $(basename "$PD_SOURCE") in $dir (about a minute)"
    tar xzf "$PD_SOURCE" -C "$dir/src" --strip-components=1 --wildcards '*/src/*' '*/extra/*' '*/libpd/*'
    (cd "$dir/src/libpd" && make -j "${JOBS:-2}" CPPFLAGS="$2" MORECFLAGS="$3") >"$dir/build.log" 2>&1 ||
      { tail -40 "$dir/build.log"; exit 1; }
    cp "$dir/src/src/"*.h "$dir/include/"
    mv "$dir/src/libpd/libpd.so" "$dir/src/libpd/libpd.a" "$dir/"
    rm -rf "$dir/src"
  fi
}

# libpd's Makefile's own preprocessor flags, with and without PDINSTANCE.
LIBPD_CPPFLAGS="-DPD -DUSEAPI_DUMMY -DPD_INTERNAL -DHAVE_UNISTD_H -I../src -DLIBPD_EXTRA"

get_053() {
  have_pkg puredata-core || apt_install puredata-core
  mkdir -p "$HOSTS/0.53"
  wrapper "$HOSTS/0.53" "$(command -v pd)"
}

get() {
  for h in "$@"; do
    case "$h" in
      0.53) get_053 ;;
      0.55) get_055 0.55 puredata-core pd ;;
      0.55-64) get_055 0.55-64 puredata64-core pd64 ;;
      0.56) get_056 ;;
      libpd) get_libpd libpd "$LIBPD_CPPFLAGS" "" ;;
      libpd-multi) get_libpd libpd-multi "$LIBPD_CPPFLAGS -DPDINSTANCE" "" ;;
      libpd-64) get_libpd libpd-64 "$LIBPD_CPPFLAGS -DPDINSTANCE" "-DPD_FLOATSIZE=64" ;;
      *) echo "hosts: unknown host $h (hosts: $ALL_HOSTS)" >&2; exit 2 ;;
    esac
    case "$h" in
      libpd*) echo "hosts: $h: $HOSTS/$h/libpd.so" ;;
      *)
        # (0.56 built without audio back ends prints no -version line)
        v=$("$HOSTS/$h/pd" -version 2>&1 | head -1)
        echo "hosts: $h: $HOSTS/$h/pd${v:+ ($v)}" ;;
    esac
  done
}

case "${1:-}" in
  get) shift; [ $# -gt 0 ] || set -- $ALL_HOSTS; get "$@" ;;
  pd) echo "$HOSTS/$2/pd" ;;
  list) echo "$ALL_HOSTS" ;;
  source) need_source; echo "$PD_SOURCE" ;;
  *) sed -n '2,21p' "$0" >&2; exit 2 ;;
esac
