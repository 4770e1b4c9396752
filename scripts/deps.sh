#!/bin/sh
# Installs what the build, the tests and the demo need, with apt-get, only when
# something is missing: Pd's GUI, a virtual display and the font Pd draws with
# for the check of what Pd draws, ImageMagick for its pictures (make pictures),
# valgrind for the validator's memcheck runs (make test, make soak), JACK's
# server and headers for the real-time run of make bench (and its short form in
# make test).
# Runs apt-get through sudo when not root.
set -e

APT_TAG=deps
. "$(dirname "$0")/apt.sh"

pkgs="puredata-core puredata-dev puredata-utils puredata-extra
      cmake make g++ libgtest-dev gnuplot-nox sox
      puredata-gui xvfb fonts-dejavu-core imagemagick valgrind jackd2 libjack-jackd2-dev"

# make bench also needs the peers (the host's ecosystem libraries, measured as
# black boxes) and the measuring tools.
if [ "${1:-}" = "bench" ]; then
  pkgs="$pkgs pd-freeverb pd-cyclone pd-sigpack libbenchmark-dev valgrind"
fi

# shellcheck disable=SC2086
apt_install $pkgs
