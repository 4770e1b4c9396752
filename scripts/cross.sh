#!/bin/sh
# The library for every platform from one Debian x86-64 machine, the same bits
# proved in hosts of the other architectures, and one package of it all.
#
#   scripts/cross.sh deps [target...]      compilers, emulator, zip (apt-get, when missing)
#   scripts/cross.sh build [target...]     cross builds under $BUILD/cross/<target>
#   scripts/cross.sh host <arch...>        Debian's Pd of <arch> unpacked under $BUILD/cross/host-<arch>
#   scripts/cross.sh host64 <arch...>      Debian 13's Pd64 of <arch> under $BUILD/cross/host64-<arch>
#   scripts/cross.sh bitexact <arch...>    the bit-exactness run against the x86-64 build (Pd and Pd64)
#   scripts/cross.sh hosttests <arch...>   the whole host test suite in the <arch> host
#   scripts/cross.sh units <arch...>       the unit tests built for <arch>, run on it
#   scripts/cross.sh check-dlls            exports and imports of the Windows modules
#   scripts/cross.sh package               $BUILD/package/brisolde[v...](...).dek
#
# Targets: linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64
# (default: all). Archs for hosts: i386 arm64 armhf. $BUILD is the native
# build folder (default build); it must have been built first for bitexact
# and package (the make targets see to that).
set -eu

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
CROSS="$BUILD/cross"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ALL_TARGETS="linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64"
VERSION=$(sed -n 's/^project(brisolde VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The module extension Pd 0.51 and later look for first on each platform.
ext_of() {
  case "$1" in
    linux-amd64) echo .l_amd64 ;; linux-i386) echo .l_i386 ;; linux-arm64) echo .l_arm64 ;;
    linux-armhf) echo .l_arm ;; windows-i386) echo .m_i386 ;; windows-amd64) echo .m_amd64 ;;
    darwin-fat) echo .d_fat ;;
    # Pd64 (0.55 on) loads only the package manager's names.
    linux-amd64-64) echo .linux-amd64-64.so ;; linux-i386-64) echo .linux-i386-64.so ;;
    linux-arm64-64) echo .linux-arm64-64.so ;; linux-armhf-64) echo .linux-armv7-64.so ;;
    *) echo "cross: unknown target $1" >&2; exit 2 ;;
  esac
}
# The package manager's name of each platform (in the archive's name).
deken_of() {
  case "$1" in
    linux-amd64) echo Linux-amd64-32 ;; linux-i386) echo Linux-i386-32 ;; linux-arm64) echo Linux-arm64-32 ;;
    linux-armhf) echo Linux-armv7-32 ;; windows-i386) echo Windows-i386-32 ;; windows-amd64) echo Windows-amd64-32 ;;
    darwin-fat) echo Darwin-fat-32 ;; linux-amd64-64) echo Linux-amd64-64 ;;
    linux-i386-64) echo Linux-i386-64 ;; linux-arm64-64) echo Linux-arm64-64 ;; linux-armhf-64) echo Linux-armv7-64 ;;
  esac
}
# Debian's architecture, its multiarch triplet and the emulator of each host.
triplet_of() {
  case "$1" in i386) echo i386-linux-gnu ;; arm64) echo aarch64-linux-gnu ;; armhf) echo arm-linux-gnueabihf ;; esac
}
loader_of() {
  case "$1" in i386) echo ld-linux.so.2 ;; arm64) echo ld-linux-aarch64.so.1 ;; armhf) echo ld-linux-armhf.so.3 ;; esac
}
emulator_of() {
  case "$1" in i386) echo "" ;; arm64) echo qemu-aarch64 ;; armhf) echo qemu-arm ;; esac
}

apt_install() {
  need=""
  for p in "$@"; do have_pkg "$p" || need="$need $p"; done
  [ -z "$need" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "cross: missing:$need (install them with your package manager)" >&2
    exit 1
  fi
  echo "cross: installing$need"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${CROSS_APT_UPDATED:-}" ]; then $SUDO apt-get update -qq; CROSS_APT_UPDATED=1; fi
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $need
}

# The foreign architecture's package lists, for apt-get download.
enable_arch() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    echo "cross: adding the $1 architecture to dpkg (package lists only; nothing of it is installed)"
    $SUDO dpkg --add-architecture "$1"
    CROSS_APT_UPDATED=""
  fi
  if [ -z "${CROSS_APT_UPDATED:-}" ] || ! apt-cache show "puredata-core:$1" >/dev/null 2>&1; then
    $SUDO apt-get update -qq
    CROSS_APT_UPDATED=1
  fi
}

cmd_deps() {
  targets=${*:-$ALL_TARGETS}
  pkgs="zip"
  for t in $targets; do
    case "$t" in
      # Debian's gcc-multilib cannot be installed beside its cross compilers
      # for ARM; the i686 cross compiler gives the same -m32 code.
      linux-i386) pkgs="$pkgs g++-i686-linux-gnu" ;;
      linux-arm64) pkgs="$pkgs g++-aarch64-linux-gnu qemu-user" ;;
      linux-armhf) pkgs="$pkgs g++-arm-linux-gnueabihf qemu-user" ;;
      windows-i386) pkgs="$pkgs g++-mingw-w64-i686 binutils-mingw-w64-i686" ;;
      windows-amd64) pkgs="$pkgs g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64" ;;
    esac
  done
  # shellcheck disable=SC2086
  apt_install $pkgs
}

cmd_build() {
  targets=${*:-$ALL_TARGETS}
  cmd_deps $targets
  for t in $targets; do
    dir="$CROSS/$t"
    mkdir -p "$CROSS"
    extra=""
    case "$t" in linux-*) extra="-DBRISOLDE_TESTKIT=ON -DBRISOLDE_CROSS_UNITS=ON" ;; esac
    echo "cross: building $t in $dir"
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$t.cmake" \
      -DPD_INCLUDE_DIR="${PD_INCLUDE_DIR:-/usr/include/pd}" -DBRISOLDE_TESTS=OFF $extra >"$dir.configure.log" 2>&1 ||
      { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; exit 1; }
    n=$(ls "$dir/brisolde/"*"$(ext_of "$t")" 2>/dev/null | wc -l)
    echo "cross: $t: $n modules ($(ext_of "$t"))"
  done
}

# Debian 13's Pd64 (0.55) of another architecture with Debian 13's libraries
# for it, unpacked into a folder of its own through an apt configuration of
# its own (the system's sources and state stay as they are), and a script
# that runs it like cmd_host's.
cmd_host64() {
  for a in "$@"; do
    dir="$CROSS/host64-$a"
    emu=$(emulator_of "$a")
    [ -n "$emu" ] && apt_install qemu-user
    if [ ! -e "$dir/root/usr/lib/puredata/bin/pd64" ]; then
      apt="$CROSS/apt-trixie-$a"
      mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
      echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${DEBIAN13_MIRROR:-http://deb.debian.org/debian} trixie main" >"$apt/sources.list"
      set -- -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::State::status=/dev/null \
        -o APT::Architecture="$a" -o APT::Architectures="$a" -o APT::Sandbox::User=root
      rm -rf "$dir"
      mkdir -p "$dir/deb" "$dir/root"
      echo "cross: unpacking Debian 13's Pd64 for $a into $dir"
      apt-get "$@" update -qq >"$dir/download.log" 2>&1 || { cat "$dir/download.log"; exit 1; }
      (cd "$dir/deb" && apt-get "$@" download -q puredata64-core libc6 libgcc-s1 libstdc++6 libasound2t64 \
        libjack-jackd2-0 libdb5.3t64 libopus0 libportaudio2 libsamplerate0 >>"$dir/download.log" 2>&1) ||
        { cat "$dir/download.log"; exit 1; }
      for d in "$dir"/deb/*.deb; do dpkg -x "$d" "$dir/root"; done
      # The packages put everything under /usr; the loader is named under /lib.
      [ -e "$dir/root/lib" ] || ln -s usr/lib "$dir/root/lib"
    fi
    tr=$(triplet_of "$a")
    r="$dir/root"
    libs="$r/usr/lib/$tr"
    # run: any program of the architecture with these libraries; pd: the host.
    {
      echo "#!/bin/sh"
      echo "# A program for $a with Debian 13's libraries from $r."
      if [ -n "$emu" ]; then
        echo "exec $emu -L \"$r\" -E LD_LIBRARY_PATH=\"$libs\" \"\$@\""
      else
        echo "exec \"$r/usr/lib/$tr/$(loader_of "$a")\" --library-path \"$libs\" \"\$@\""
      fi
    } >"$dir/run"
    {
      echo "#!/bin/sh"
      echo "# Debian 13's Pd64 for $a, from $r."
      echo "exec \"$dir/run\" \"$r/usr/lib/puredata/bin/pd64\" -nrt \"\$@\""
    } >"$dir/pd"
    chmod +x "$dir/run" "$dir/pd"
    "$dir/pd" -version 2>&1 | head -1 | sed "s/^/cross: $a Pd64 host: /"
  done
}

# Debian's Pd of another architecture and the libraries it needs, unpacked
# into a folder of its own (the x86-64 host stays as it is), and a script that
# runs it: through that architecture's loader, under the emulator where the
# processor cannot run it.
cmd_host() {
  for a in "$@"; do
    dir="$CROSS/host-$a"
    emu=$(emulator_of "$a")
    [ -n "$emu" ] && apt_install qemu-user
    if [ ! -e "$dir/root/usr/bin/puredata" ]; then
      enable_arch "$a"
      rm -rf "$dir"
      mkdir -p "$dir/deb" "$dir/root"
      echo "cross: unpacking Debian's Pd for $a into $dir"
      # puredata-core and what it links against (jackd2 chosen of the two jacks).
      (cd "$dir/deb" && apt-get download -q \
        "puredata-core:$a" "libc6:$a" "libgcc-s1:$a" "libstdc++6:$a" "libasound2:$a" "libjack-jackd2-0:$a" \
        "libdb5.3:$a" "libopus0:$a" "libportaudio2:$a" "libsamplerate0:$a" >/dev/null 2>"$dir/download.log") ||
        { cat "$dir/download.log"; exit 1; }
      for d in "$dir"/deb/*.deb; do dpkg -x "$d" "$dir/root"; done
    fi
    tr=$(triplet_of "$a")
    r="$dir/root"
    libs="$r/lib/$tr:$r/usr/lib/$tr"
    # -nrt: no real-time helper process, which the emulator could not start.
    {
      echo "#!/bin/sh"
      echo "# Debian's Pd for $a, from $r."
      if [ -n "$emu" ]; then
        echo "exec $emu -L \"$r\" -E LD_LIBRARY_PATH=\"$libs\" \"$r/usr/bin/puredata\" -nrt \"\$@\""
      else
        echo "exec \"$r/lib/$tr/$(loader_of "$a")\" --library-path \"$libs\" \"$r/usr/bin/puredata\" -nrt \"\$@\""
      fi
    } >"$dir/pd"
    chmod +x "$dir/pd"
    "$dir/pd" -version 2>&1 | head -1 | sed "s/^/cross: $a host: /"
  done
}

cmd_bitexact() {
  bin="$BUILD/tests/cross/brisolde-bitexact"
  [ -x "$bin" ] || { echo "cross: $bin missing: build the native tree first (make build)"; exit 1; }
  status=0
  for a in "$@"; do
    t="linux-$a"
    cmd_build "$t"
    cmd_host "$a"
    echo "cross: bit-exactness of the $a build in the $a host against x86-64"
    # The models of the objects that follow a platform function, computed on
    # that platform (built beside its unit tests, run under its emulator).
    expect="$CROSS/$t/tests/cross/units/brisolde-expect"
    emu=$(emulator_of "$a")
    "$bin" --pd "$CROSS/host-$a/pd" --modules "$CROSS/$t/brisolde" --testkit "$CROSS/$t/tests/testkit" \
      --ext "$(ext_of "$t")" --name "$a" --jobs "$JOBS" --expect "${emu:+$emu }$expect" ${BITEXACT_FLAGS:-} || status=1
    # The Pd64 modules of that build in Debian 13's Pd64 of the architecture.
    if ls "$CROSS/$t/brisolde/"*"$(ext_of "$t-64")" >/dev/null 2>&1; then
      cmd_host64 "$a"
      echo "cross: bit-exactness of the $a Pd64 build in the $a Pd64 host against x86-64"
      # Its models with the C library it runs with (Debian 13's, whose atanf on ARM is not Debian 12's).
      "$bin" --pd "$CROSS/host64-$a/pd" --modules "$CROSS/$t/brisolde" --testkit "$CROSS/$t/tests/testkit" \
        --ext "$(ext_of "$t-64")" --name "$a-64" --jobs "$JOBS" --expect "$CROSS/host64-$a/run $expect-shared" \
        ${BITEXACT_FLAGS:-} || status=1
    fi
  done
  return $status
}

# The unit tests built for another architecture, run on it (statically linked,
# so the emulator needs none of its libraries).
cmd_units() {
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
  status=0
  # The tests registered for the system's host (those of the other hosts of
  # this machine name their host in their environment).
  system_host=$(pd -version 2>&1 | sed -n 's/^Pd-\([0-9]*\)[.]\([0-9]*\).*/\1[.]\2/p' | head -1)
  for a in "$@"; do
    t="linux-$a"
    cmd_build "$t"
    cmd_host "$a"
    echo "cross: the host tests in the $a host"
    (cd "$BUILD" && BRISOLDE_PD="$CROSS/host-$a/pd" BRISOLDE_MODULE_DIR="$CROSS/$t/brisolde" \
      BRISOLDE_TESTKIT_DIR="$CROSS/$t/tests/testkit" ctest -j "$JOBS" -R "^host[.].*[.]$system_host\$" --timeout 900) || status=1
  done
  return $status
}

cmd_check_dlls() {
  status=0
  for t in windows-i386 windows-amd64; do
    [ -n "${CROSS_BUILT:-}" ] || cmd_build "$t"
    sh "$ROOT/tests/cross/check_dlls.sh" "$CROSS/$t/brisolde" "$(ext_of "$t")" || status=1
  done
  # The check itself must refuse a module that breaks each rule.
  bad="$CROSS/bad-module"
  mkdir -p "$bad"
  x86_64-w64-mingw32-g++ -shared -o "$bad/bad~.m_amd64" "$ROOT/tests/cross/bad_module.cpp"
  if out=$(sh "$ROOT/tests/cross/check_dlls.sh" "$bad" .m_amd64); then
    echo "cross: FAIL the DLL check accepts a module that breaks its rules"; status=1
  elif [ "$(printf '%s\n' "$out" | grep -c '^FAIL')" -lt 3 ]; then
    echo "cross: FAIL the DLL check missed a broken rule:"; printf '%s\n' "$out"; status=1
  fi
  return $status
}

# One folder with every platform's modules side by side under the extensions
# the host looks for, the help patches, examples, README and licence; zipped
# under the name the host's package manager reads the platforms from.
cmd_package() {
  native="$BUILD/brisolde"
  [ -d "$native" ] || { echo "cross: $native missing: build the native tree first (make build)"; exit 1; }
  cmd_build $ALL_TARGETS
  CROSS_BUILT=1 cmd_check_dlls
  apt_install zip unzip
  out="$BUILD/package"
  pkg="$out/brisolde"
  rm -rf "$out"
  mkdir -p "$pkg/examples"
  platforms=""
  # The native build carries the generic Linux extension; in the package it
  # gets the x86-64 one, so that no host takes it for its own.
  for m in "$native"/*~.pd_linux; do
    [ -e "$m" ] || continue
    cp "$m" "$pkg/$(basename "$m" .pd_linux).l_amd64"
  done
  platforms="$platforms linux-amd64"
  # The native build's Pd64 modules, under the name Pd64 loads.
  if ls "$native"/*~.linux-amd64-64.so >/dev/null 2>&1; then
    cp "$native"/*~.linux-amd64-64.so "$pkg/"
    platforms="$platforms linux-amd64-64"
  fi
  for t in $ALL_TARGETS; do
    cp "$CROSS/$t/brisolde/"*"$(ext_of "$t")" "$pkg/"
    platforms="$platforms $t"
    # The Linux cross builds make Pd64 modules too: Debian 13 has Pd64 hosts for them.
    case "$t" in
      linux-*)
        cp "$CROSS/$t/brisolde/"*"$(ext_of "$t-64")" "$pkg/"
        platforms="$platforms $t-64" ;;
    esac
  done
  # macOS modules cannot be built here: a folder of them built on a Mac
  # (cmake -S . -B build; see the README) joins the package when given.
  if [ -n "${BRISOLDE_DARWIN_DIR:-}" ]; then
    n=$(ls "$BRISOLDE_DARWIN_DIR"/*~.d_fat 2>/dev/null | wc -l)
    [ "$n" -gt 0 ] || { echo "cross: no .d_fat modules in $BRISOLDE_DARWIN_DIR"; exit 1; }
    cp "$BRISOLDE_DARWIN_DIR"/*~.d_fat "$pkg/"
    platforms="$platforms darwin-fat"
  fi
  cp "$native"/*-help.pd "$native"/brisolde-meta.pd "$pkg/"
  cp "$ROOT"/examples/*.pd "$pkg/examples/"
  cp "$ROOT/README.md" "$pkg/README.md"
  [ -e "$ROOT/LICENSE" ] && cp "$ROOT/LICENSE" "$pkg/LICENSE.txt"
  # Every object of the native build is in every platform's set.
  status=0
  for m in "$native"/*~.pd_linux; do
    o=$(basename "$m" .pd_linux)
    for t in $platforms; do
      [ -e "$pkg/$o$(ext_of "$t")" ] || { echo "cross: FAIL $o has no $t module"; status=1; }
    done
  done
  [ $status -eq 0 ] || exit 1
  name="brisolde[v$VERSION]"
  for t in $platforms; do name="$name($(deken_of "$t"))"; done
  archive="$out/$name.dek"
  (cd "$out" && zip -q -r -X "$name.dek" brisolde)
  objects=$(ls "$native"/*~.pd_linux | wc -l)
  {
    echo "brisolde $VERSION: $objects audio objects for Pure Data (Pd 0.51 or later): quadrature splitter"
    echo "and envelope meter, compander/limiter, ducker, saturator, slicing sampler, reverb stages,"
    echo "tone filter and bit crusher. Same bits on every platform, but where grindle~ follows its atanf"
    echo "and snipvoice~ its host's cosine table."
    echo "Platforms:$(for t in $platforms; do printf ' %s' "$(deken_of "$t")"; done)"
  } >"$archive.txt"
  (cd "$out" && sha256sum "$name.dek" >"$name.dek.sha256")
  echo "cross: $archive ($(wc -c <"$archive") bytes, $(find "$pkg" -type f | wc -l) files)"
  check_package "$archive"
}

# Unpacks the archive and lets each Linux host that is at hand create every
# object from it: each must find its own module and load no other.
check_package() {
  cmd_host i386 arm64 armhf
  cmd_host64 i386 arm64 armhf
  dir="$BUILD/package/check"
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && unzip -q "$1")
  patch="$dir/all.pd"
  echo "#N canvas 0 0 400 300 12;" >"$patch"
  objects=""
  for m in "$dir"/brisolde/*~.l_amd64; do
    o=$(basename "$m" .l_amd64)
    objects="$objects $o"
    echo "#X obj 10 10 $o;" >>"$patch"
  done
  status=0
  hosts="amd64 i386 arm64 armhf"
  if [ -e "$dir/brisolde/$(echo $objects | cut -d' ' -f1).linux-amd64-64.so" ]; then
    BUILD="$BUILD" sh "$ROOT/scripts/hosts.sh" get 0.55-64 >/dev/null
    hosts="$hosts amd64-64"
  fi
  for a in i386 arm64 armhf; do
    [ -e "$dir/brisolde/$(echo $objects | cut -d' ' -f1)$(ext_of "linux-$a-64")" ] && hosts="$hosts $a-64"
  done
  for a in $hosts; do
    if [ "$a" = amd64 ]; then
      pd=$(command -v pd || command -v puredata); t=linux-amd64
    elif [ "$a" = amd64-64 ]; then
      pd="$BUILD/hosts/0.55-64/pd"; t=linux-amd64-64
    elif [ "${a%-64}" != "$a" ]; then
      pd="$CROSS/host64-${a%-64}/pd"; t=linux-$a
    else
      pd="$CROSS/host-$a/pd"; t=linux-$a
    fi
    log="$dir/$a.log"
    "$pd" -nogui -nosound -nrt -batch -stderr -noprefs -nostdpath -verbose -path "$dir/brisolde" \
      -open "$patch" -send "pd quit" >"$log" 2>&1 || true
    ext=$(ext_of "$t")
    bad=0
    for o in $objects; do
      grep -q "tried $dir/brisolde/$o$ext and succeeded" "$log" || { echo "cross: FAIL the $a host did not load $o$ext"; bad=1; }
    done
    if grep -q "couldn't create" "$log"; then grep "couldn't create" "$log"; bad=1; fi
    if grep -E "tried .* and succeeded" "$log" | grep -v "$ext and succeeded" | grep -v "all.pd and succeeded" | grep -q .; then
      echo "cross: FAIL the $a host loaded a module of another platform"; bad=1
    fi
    if [ $bad -eq 0 ]; then
      echo "cross: package: the $a host creates all $(echo $objects | wc -w) objects from its own $ext modules"
    else
      status=1
    fi
  done
  return $status
}

sub=${1:-}
[ $# -gt 0 ] && shift
case "$sub" in
  deps) cmd_deps "$@" ;;
  build) cmd_build "$@" ;;
  host) cmd_host "$@" ;;
  host64) cmd_host64 "$@" ;;
  bitexact) cmd_bitexact "$@" ;;
  hosttests) cmd_hosttests "$@" ;;
  units) cmd_units "$@" ;;
  check-dlls) cmd_check_dlls ;;
  package) cmd_package ;;
  *) sed -n '2,/^[^#]/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
