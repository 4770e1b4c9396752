# shellcheck shell=sh
# The package: every platform's modules in one .dek under $BUILD/package, and
# the hosts at hand creating every object from it.
#
#   cmd_package          the .dek from the built modules (builds what is missing, runs no host)
#   cmd_package_check    every host creates every object from the .dek
#   package_unpack <dir> the .dek (made first if there is none) unpacked into <dir>
cross_use build hosts

# One folder with every platform's modules side by side under the extensions
# the host looks for, the help patches, examples, README and licence; zipped
# under the name the host's package manager reads the platforms from.
cmd_package() {
  local native out pkg platforms list m o t n name archive objects status
  native="$BUILD/brisolde"
  [ -d "$native" ] || { echo "cross: $native missing: build the native tree first (make build)"; exit 1; }
  list=$(object_list)
  cmd_build $ALL_TARGETS
  CROSS_BUILT=1 cmd_check_dlls
  CROSS_BUILT=1 cmd_check_macho
  apt_install zip unzip
  out="$BUILD/package"
  pkg="$out/brisolde"
  rm -rf "$out"
  mkdir -p "$pkg/examples"
  # Every object of the list in every platform's set, each under the
  # extension its host looks for: the native build carries the generic Linux
  # one, which in the package becomes the x86-64 one, so that no host takes
  # it for its own. The Pd64 modules go under the names Pd64 loads: the
  # native build's, the Linux cross builds' (Debian 13 has Pd64 hosts for
  # them) and Windows x86-64's (a Pd64 for Windows is built here).
  # (BRISOLDE_DARWIN_DIR: the .d_fat modules of a build on a Mac instead.)
  platforms="$PACKAGE_SETS"
  [ -e "$native/$(echo $list | cut -d' ' -f1).linux-amd64-64.so" ] && platforms="$platforms linux-amd64-64"
  for t in $PACKAGE_SETS; do
    case "$t" in linux-amd64) ;; linux-*|windows-amd64) platforms="$platforms $t-64" ;; esac
  done
  status=0
  for t in $platforms; do
    case "$t" in
      linux-amd64) m="$native"; n=.pd_linux ;;
      linux-amd64-64) m="$native"; n=$(ext_of "$t") ;;
      *-64) m="$CROSS/${t%-64}/brisolde"; n=$(ext_of "$t") ;;
      *) m=$(modules_of "$t"); n=$(ext_of "$t") ;;
    esac
    for o in $list; do
      if [ -e "$m/$o$n" ]; then
        cp "$m/$o$n" "$pkg/$o$(ext_of "$t")"
      else
        echo "cross: FAIL $o has no $t module (no $m/$o$n)"; status=1
      fi
    done
  done
  [ $status -eq 0 ] || exit 1
  cp "$native"/*-help.pd "$native"/brisolde-meta.pd "$native"/brisolde-output~.pd "$pkg/"
  cp "$ROOT"/examples/*.pd "$pkg/examples/"
  cp "$ROOT/README.md" "$pkg/README.md"
  [ -e "$ROOT/LICENSE" ] && cp "$ROOT/LICENSE" "$pkg/LICENSE.txt"
  name="brisolde[v$VERSION]"
  for t in $platforms; do for n in $(deken_of "$t"); do name="$name($n)"; done; done
  archive="$out/$name.dek"
  (cd "$out" && zip -q -r -X "$name.dek" brisolde)
  objects=$(echo $list | wc -w)
  {
    echo "brisolde $VERSION: $objects audio objects for Pure Data (Pd 0.51 or later): quadrature splitter"
    echo "and envelope meter, compander/limiter, ducker, saturator, slicing sampler, reverb stages,"
    echo "tone filter and bit crusher. Same bits on every platform, but where grindle~ follows its atanf,"
    echo "levelwarp~ its expf, logf, sinf and powf, and snipvoice~ its host's cosine table."
    echo "Platforms:$(for t in $platforms; do printf ' %s' "$(deken_of "$t")"; done)"
  } >"$archive.txt"
  # The digest alone: Pd's package manager compares the whole file with it.
  (cd "$out" && sha256sum "$name.dek" | cut -d' ' -f1 >"$name.dek.sha256")
  echo "cross: $archive ($(wc -c <"$archive") bytes, $(find "$pkg" -type f | wc -l) files)"
}

package_unpack() {
  PACKAGE_ARCHIVE=$(ls "$BUILD"/package/*.dek 2>/dev/null | head -1)
  if [ -z "$PACKAGE_ARCHIVE" ]; then
    cmd_package
    PACKAGE_ARCHIVE=$(ls "$BUILD"/package/*.dek | head -1)
  fi
  apt_install unzip
  rm -rf "$1"
  mkdir -p "$1"
  (cd "$1" && unzip -q "$PACKAGE_ARCHIVE")
}

# Each host that is at hand (Linux x86-64, i386, arm64, armhf; Windows x86-64
# and i386; the Pd64 of each that has one) creates every object from the
# unpacked archive: each must find its own module, load no other, and every
# object print its banner.
cmd_package_check() {
  local dir patch objects o status hosts a pd t log ext bad
  cmd_host i386 arm64 armhf windows-amd64 windows-i386 windows-amd64-64
  cmd_host64 i386 arm64 armhf
  dir="$BUILD/package/check"
  package_unpack "$dir"
  patch="$dir/all.pd"
  echo "#N canvas 0 0 400 300 12;" >"$patch"
  objects=$(object_list)
  for o in $objects; do echo "#X obj 10 10 $o;" >>"$patch"; done
  status=0
  hosts="amd64 i386 arm64 armhf windows-amd64 windows-i386"
  if [ -e "$dir/brisolde/$(echo $objects | cut -d' ' -f1).linux-amd64-64.so" ]; then
    BUILD="$BUILD" sh "$ROOT/scripts/hosts.sh" get 0.55-64 >/dev/null
    hosts="$hosts amd64-64"
  fi
  for a in i386 arm64 armhf; do
    [ -e "$dir/brisolde/$(echo $objects | cut -d' ' -f1)$(ext_of "linux-$a-64")" ] && hosts="$hosts $a-64"
  done
  [ -e "$dir/brisolde/$(echo $objects | cut -d' ' -f1)$(ext_of windows-amd64-64)" ] && hosts="$hosts windows-amd64-64"
  for a in $hosts; do
    if [ "$a" = amd64 ]; then
      pd=$(command -v pd || command -v puredata); t=linux-amd64
    elif [ "$a" = amd64-64 ]; then
      pd="$BUILD/hosts/0.55-64/pd"; t=linux-amd64-64
    elif [ "$a" = windows-amd64-64 ]; then
      pd="$CROSS/host-$a/pd"; t=$a
    elif [ "${a%-64}" != "$a" ]; then
      pd="$CROSS/host64-${a%-64}/pd"; t=linux-$a
    else
      pd="$CROSS/host-$a/pd"; t=$(target_of "$a")
    fi
    log="$dir/$a.log"
    for try in 1 2; do
      "$pd" -nogui -nosound -nrt -batch -stderr -noprefs -nostdpath -verbose -path "$dir/brisolde" \
        -open "$patch" -send "pd quit" >"$log" 2>&1 || true
      # Pd for Windows under Wine ends at once, printing nothing, in one start of some hundreds.
      case "$a" in windows-*) [ -s "$log" ] || [ $try = 2 ] || { echo "cross: the $a host printed nothing: run again"; continue; } ;; esac
      break
    done
    ext=$(ext_of "$t")
    bad=0
    for o in $objects; do
      grep -q "tried $dir/brisolde/$o$ext and succeeded" "$log" || { echo "cross: FAIL the $a host did not load $o$ext"; bad=1; }
      grep -qF "[$o] version $VERSION" "$log" || { echo "cross: FAIL $o printed no banner in the $a host"; bad=1; }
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
