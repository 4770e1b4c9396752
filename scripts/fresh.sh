#!/bin/sh
# A newcomer's path on a fresh Debian 13: a minimal Debian 13 root (debootstrap
# minbase) under $BUILD/fresh, and in a chroot there nothing but
# `apt-get install git make`, a clone of this repository's HEAD in an empty
# folder, then `make demo` and `make test`, which install the rest themselves
# (scripts/deps.sh) and test with Debian 13's own Pd as the system's host.
#
#   scripts/fresh.sh          run it (as root, or through sudo)
#
# The bare root is kept as $BUILD/fresh/trixie-minbase.tar.gz and made again
# when missing or older than FRESH_ROOT_DAYS days (default 7); each run unpacks
# it anew into $BUILD/fresh/root, removed after a passing run and left there for
# a look after a failing one.
# The packages apt-get downloads in the root are kept in $BUILD/fresh/archives
# (apt-get still installs each one; only the download is saved).
# Only the commit is tested: changes not committed are not part of the clone.
# The download of Pd's release source is off in the root (BRISOLDE_DOWNLOAD=0,
# unless given): Pd 0.56's tests show as skipped there, with the line that
# says why, where the network reaches Debian's archive only.
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
FRESH="$BUILD/fresh"
SUITE=trixie
MIRROR=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
DAYS=${FRESH_ROOT_DAYS:-7}
JOBS=${JOBS:-4}
DOWNLOAD=${BRISOLDE_DOWNLOAD:-0}
BASE="$FRESH/$SUITE-minbase.tar.gz"
R="$FRESH/root"

if [ "$(id -u)" != "0" ]; then
  command -v sudo >/dev/null 2>&1 ||
    { echo "fresh: debootstrap, chroot and mount need root: run it as root, or where sudo is" >&2; exit 1; }
  exec sudo BUILD="$BUILD" JOBS="$JOBS" FRESH_ROOT_DAYS="$DAYS" DEBIAN13_MIRROR="$MIRROR" \
    BRISOLDE_DOWNLOAD="$DOWNLOAD" sh "$ROOT/scripts/fresh.sh" "$@"
fi

APT_TAG=fresh
. "$ROOT/scripts/apt.sh"
apt_install debootstrap debian-archive-keyring

mkdir -p "$FRESH"
# One run at a time in a build folder (taken before the traps: a second run
# must leave the first one's mounts alone).
exec 9>"$FRESH/lock"
flock -n 9 || { echo "fresh: another run is using $FRESH" >&2; exit 1; }

# Everything mounted at or below a folder, deepest first, one a line
# (mountinfo writes a space in a path as \040).
mounts_under() {
  awk -v d="$1" '{ gsub(/\\040/, " ", $5) } $5 == d || index($5, d "/") == 1 { print length($5) "\t" $5 }' \
    /proc/self/mountinfo | sort -rn | cut -f2-
}

# A root's processes left behind (Xvfb, a host a test left running) keep its
# mounts busy: each is stopped by its id, then everything there is unmounted.
# For the root of a run and for debootstrap's, which mounts /proc and /sys in it.
release_root() {
  [ -d "$1" ] || return 0
  real=$(cd "$1" && pwd -P)
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$real" ]; then kill -9 "${p#/proc/}" 2>/dev/null || true; fi
  done
  mounts_under "$real" | while IFS= read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if [ -n "$(mounts_under "$real")" ]; then
    echo "fresh: could not unmount everything under $real" >&2
    return 1
  fi
}
# A step runs in a process group of its own, in the background, and is waited
# for: a signal to this script stops it at once, and the trap ends the group
# (debootstrap, or the chroot) and whatever is left in the roots.
group=""
waited() {
  setsid "$@" &
  group=$!
  wait $group && _st=0 || _st=$?
  group=""
  return "$_st"
}
release() {
  if [ -n "$group" ]; then kill -9 "-$group" 2>/dev/null || true; group=""; fi
  release_root "$FRESH/base" && release_root "$R"
}
trap 'release' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$(date +%s)
# What an interrupted debootstrap left.
release_root "$FRESH/base"
rm -rf "$FRESH/base"
if [ ! -f "$BASE" ] || [ -n "$(find "$BASE" -mmin +"$((DAYS * 1440))")" ]; then
  echo "fresh: making a Debian 13 ($SUITE) minbase root with debootstrap from $MIRROR"
  waited debootstrap --variant=minbase "$SUITE" "$FRESH/base" "$MIRROR" >"$FRESH/debootstrap.log" 2>&1 ||
    { tail -30 "$FRESH/debootstrap.log"; exit 1; }
  rm -rf "$FRESH/base/var/cache/apt/archives/"*.deb "$FRESH/base/var/lib/apt/lists/"*_*
  release_root "$FRESH/base"
  tar czf "$BASE.new" --numeric-owner -C "$FRESH/base" .
  mv -f "$BASE.new" "$BASE"
  rm -rf "$FRESH/base"
  echo "fresh: the root took $(($(date +%s) - start)) s"
fi

release
rm -rf "$R"
mkdir -p "$R" "$FRESH/archives/partial"
tar xzf "$BASE" --numeric-owner -C "$R"
cp /etc/resolv.conf "$R/etc/resolv.conf"

# The root's /dev is a tmpfs of its own with the host's few device nodes bound
# into it: a mount left behind exposes nothing of the host's /dev to rm -rf.
mount -t proc proc "$R/proc"
mount -t tmpfs -o mode=755,size=1m tmpfs "$R/dev"
for d in null zero full random urandom tty; do
  : >"$R/dev/$d"
  mount --bind "/dev/$d" "$R/dev/$d"
done
mkdir -p "$R/dev/pts" "$R/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$R/dev/pts"
ln -s pts/ptmx "$R/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$R/dev/shm"
ln -s /proc/self/fd "$R/dev/fd"
ln -s /proc/self/fd/0 "$R/dev/stdin"
ln -s /proc/self/fd/1 "$R/dev/stdout"
ln -s /proc/self/fd/2 "$R/dev/stderr"
mount --bind "$FRESH/archives" "$R/var/cache/apt/archives"

# (Run through sudo, root reads a checkout that is not its own.)
git() { command git -c safe.directory="$ROOT" "$@"; }
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh: the working tree has changes not committed; they are not tested"
git bundle create -q "$R/tmp/brisolde.bundle" HEAD

# The newcomer: root on a fresh machine, an empty home, the README's commands.
cat >"$R/tmp/newcomer.sh" <<EOF
set -eu
t=\$(date +%s)
took() { echo "fresh: '\$1' took \$((\$(date +%s) - t)) s"; t=\$(date +%s); }
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends git make
took "apt-get install git make"
cd /root
git -c advice.detachedHead=false clone -q /tmp/brisolde.bundle brisolde
rm /tmp/brisolde.bundle
cd brisolde
echo "fresh: testing commit \$(git rev-parse HEAD) in \$(pwd), beside it: \$(ls -A /root | tr '\n' ' ')"
BRISOLDE_DOWNLOAD=$DOWNLOAD make demo JOBS=$JOBS
took "make demo"
BRISOLDE_DOWNLOAD=$DOWNLOAD make test JOBS=$JOBS
took "make test"
EOF

# What stays between runs belongs to whoever ran make through sudo.
own() {
  [ -n "${SUDO_UID:-}" ] && chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$BASE" "$FRESH/archives" "$FRESH/lock" "$FRESH"/*.log 2>/dev/null
  [ -n "${SUDO_UID:-}" ] && chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$FRESH" "$BUILD" 2>/dev/null
  return 0
}

echo "fresh: commit $commit in a fresh Debian 13 root at $R"
if ! waited chroot "$R" /usr/bin/env -i HOME=/root TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/sh /tmp/newcomer.sh </dev/null 9>&-; then
  own
  echo "fresh: failed after $(($(date +%s) - start)) s; the root is kept at $R for a look (remove it as root)" >&2
  exit 1
fi
release
rm -rf "$R"
own
echo "fresh: passed in $(($(date +%s) - start)) s"
