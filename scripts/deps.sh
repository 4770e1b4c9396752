#!/bin/sh
# Installs what the build, the tests and the demo need, with apt-get, only when
# something is missing: Pd's GUI, a virtual display and the font Pd draws with
# for the check of what Pd draws, ImageMagick for its pictures (make pictures),
# valgrind for the validator's memcheck runs (make test, make soak), JACK's
# server and headers for the real-time run of make bench (and its short form in
# make test).
# Runs apt-get through sudo when not root.
set -e

need=""
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

for p in puredata-core puredata-dev puredata-utils puredata-extra \
         cmake make g++ libgtest-dev gnuplot-nox sox \
         puredata-gui xvfb fonts-dejavu-core imagemagick valgrind jackd2 libjack-jackd2-dev; do
  have_pkg "$p" || need="$need $p"
done

# make bench also needs the peers (the host's ecosystem libraries, measured as
# black boxes) and the measuring tools.
if [ "${1:-}" = "bench" ]; then
  for p in pd-freeverb pd-cyclone pd-sigpack libbenchmark-dev valgrind; do
    have_pkg "$p" || need="$need $p"
  done
fi

if [ -z "$need" ]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "deps: missing:$need (install them with your package manager)" >&2
  exit 1
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
echo "deps: installing$need"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
# shellcheck disable=SC2086
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $need
