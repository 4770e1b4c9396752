# shellcheck shell=sh disable=SC2034 # (the settings here are the jobs')
# Sourced by scripts/cross.sh, with ROOT the checkout: the folders, the names
# of the targets and hosts, the objects, apt-get, and cross_use, which loads a
# job's file (scripts/cross/<job>.sh) once. The jobs' files only define functions.
#
# Targets: linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64
# darwin-fat (macos-x86_64 and macos-arm64 joined). Hosts: i386 arm64 armhf
# (Debian's Pd), windows-i386 windows-amd64 and windows-amd64-64 (Pd and Pd64
# built from its release source, run under Wine). $BUILD is the native build
# folder (default build).

. "$ROOT/scripts/debian13.sh"
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
CROSS="$BUILD/cross"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ALL_TARGETS="linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64 darwin-fat"
# The module sets of the package, each under its extension.
PACKAGE_SETS="linux-amd64 $ALL_TARGETS"
# The Pd release built for the Windows hosts (found as scripts/pdsource.sh
# finds it, unless PD_WINDOWS_SOURCE names a tarball).
. "$ROOT/scripts/pdsource.sh"
PD_WINDOWS_SOURCE=${PD_WINDOWS_SOURCE:-}
PD_WINDOWS_NAME=$(basename "${PD_WINDOWS_SOURCE:-$PD_RELEASE_FILE}" .tar.gz)
VERSION=$(sed -n 's/^project(brisolde VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")

CROSS_USED=""
cross_use() {  # <job...>
  local job
  for job in "$@"; do
    case " $CROSS_USED " in *" $job "*) continue ;; esac
    CROSS_USED="$CROSS_USED $job"
    # shellcheck disable=SC1090
    . "$ROOT/scripts/cross/$job.sh"
  done
}

APT_TAG=cross
. "$ROOT/scripts/apt.sh"

# The objects of the library, one a line, as the native build's CMake files
# declare them (cmake/objects.cmake writes the list when the build is configured).
object_list() {
  local list="$BUILD/brisolde-objects.txt"
  [ -s "$list" ] || { echo "cross: $list missing: configure the native tree first (make build)" >&2; exit 1; }
  cut -d' ' -f1 "$list"
}

# The module extension Pd 0.51 and later look for first on each platform.
ext_of() {
  case "$1" in
    linux-amd64) echo .l_amd64 ;; linux-i386) echo .l_i386 ;; linux-arm64) echo .l_arm64 ;;
    linux-armhf) echo .l_arm ;; windows-i386) echo .m_i386 ;; windows-amd64) echo .m_amd64 ;;
    darwin-fat) echo .d_fat ;; macos-x86_64|macos-arm64) echo .pd_darwin ;;
    # Pd64 (0.55 on) loads only the package manager's names.
    linux-amd64-64) echo .linux-amd64-64.so ;; linux-i386-64) echo .linux-i386-64.so ;;
    linux-arm64-64) echo .linux-arm64-64.so ;; linux-armhf-64) echo .linux-armv7-64.so ;;
    windows-amd64-64) echo .windows-amd64-64.dll ;;
    *) echo "cross: unknown target $1" >&2; exit 2 ;;
  esac
}
# The package manager's names of the platforms a module set serves (in the
# archive's name): the fat macOS modules serve two.
deken_of() {
  case "$1" in
    linux-amd64) echo Linux-amd64-32 ;; linux-i386) echo Linux-i386-32 ;; linux-arm64) echo Linux-arm64-32 ;;
    linux-armhf) echo Linux-armv7-32 ;; windows-i386) echo Windows-i386-32 ;; windows-amd64) echo Windows-amd64-32 ;;
    darwin-fat) echo Darwin-amd64-32 Darwin-arm64-32 ;; linux-amd64-64) echo Linux-amd64-64 ;;
    linux-i386-64) echo Linux-i386-64 ;; linux-arm64-64) echo Linux-arm64-64 ;; linux-armhf-64) echo Linux-armv7-64 ;;
    windows-amd64-64) echo Windows-amd64-64 ;;
  esac
}
# Where a module set was built.
modules_of() {
  case "$1" in
    linux-amd64) echo "$BUILD/brisolde" ;;
    darwin-fat) echo "${BRISOLDE_DARWIN_DIR:-$CROSS/darwin-fat/brisolde}" ;;
    *) echo "$CROSS/$1/brisolde" ;;
  esac
}
# The cross build a host runs.
target_of() {
  case "$1" in windows-*-64) echo "${1%-64}" ;; windows-*) echo "$1" ;; *) echo "linux-$1" ;; esac
}
# Debian's architecture, its multiarch triplet and the emulator of each host.
triplet_of() {
  case "$1" in i386) echo i386-linux-gnu ;; arm64) echo aarch64-linux-gnu ;; armhf) echo arm-linux-gnueabihf ;; esac
}
loader_of() {
  case "$1" in i386) echo ld-linux.so.2 ;; arm64) echo ld-linux-aarch64.so.1 ;; armhf) echo ld-linux-armhf.so.3 ;; esac
}
emulator_of() {
  case "$1" in
    i386) echo "" ;; arm64) echo qemu-aarch64 ;; armhf) echo qemu-arm ;;
    windows-*) echo "$CROSS/host-$1/wine" ;;
  esac
}

# The program that computes, on platform $1, the models of the objects that
# follow a platform function, with the emulator or Wine that runs it there
# (a cross build makes it beside its test library).
expect_of() {
  local t emu exe=""
  t=$(target_of "$1")
  emu=$(emulator_of "$1")
  case "$1" in windows-*) exe=.exe ;; esac
  echo "${emu:+$emu }$CROSS/$t/tests/cross/expect/brisolde-expect$exe"
}

# The foreign architecture's package lists, for apt-get download.
enable_arch() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    echo "cross: adding the $1 architecture to dpkg (package lists only; nothing of it is installed)"
    $SUDO dpkg --add-architecture "$1"
    APT_UPDATED=""
  fi
  if [ -z "${APT_UPDATED:-}" ] || ! apt-cache show "puredata-core:$1" >/dev/null 2>&1; then
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    APT_UPDATED=1
  fi
}
