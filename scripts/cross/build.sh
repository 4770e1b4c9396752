# shellcheck shell=sh
# The cross builds under $CROSS/<target>, and the structural checks of the
# Windows and macOS modules (what they export, import and link), each of
# which must also refuse a module built to break its rules.
#
#   cmd_build [target...]   each target's build (default: all)
#   cmd_check_dlls          exports and imports of the Windows modules
#   cmd_check_macho         slices, exports, imports, signature of the macOS modules
#   cmd_check_static        the names of libbrisolde.a for Windows and macOS
cross_use toolchains

cmd_build() {
  local targets t dir extra toolchain n
  targets=${*:-$ALL_TARGETS}
  cmd_deps $targets
  for t in $targets; do
    if [ "$t" = darwin-fat ]; then build_darwin_fat; continue; fi
    dir="$CROSS/$t"
    mkdir -p "$CROSS"
    extra=""
    case "$t" in
      linux-*) extra="-DBRISOLDE_TESTKIT=ON -DBRISOLDE_CROSS_UNITS=ON" ;;
      # (Debian's mingw-w64 C++ library has no std::mutex for GoogleTest: no unit tests.)
      # (Pd64 modules for Windows x86-64 only: there is no Pd64 for Windows i386 here.)
      # (libbrisolde.a too, whose names check-static checks.)
      windows-amd64) extra="-DBRISOLDE_TESTKIT=ON -DBRISOLDE_STATIC=ON" ;;
      windows-i386) extra="-DBRISOLDE_TESTKIT=ON -DBRISOLDE_PD64=OFF -DBRISOLDE_STATIC=ON" ;;
      # (No Pd64 modules for macOS: no Pd64 for it here to load them in.)
      macos-*) extra="-DBRISOLDE_ZIG=$(zig_path) -DBRISOLDE_MACOS_ARCH=${t#macos-} -DBRISOLDE_PD64=OFF -DBRISOLDE_STATIC=ON" ;;
    esac
    toolchain="$ROOT/cmake/toolchain-$t.cmake"
    case "$t" in macos-*) toolchain="$ROOT/cmake/toolchain-macos.cmake" ;; esac
    echo "cross: building $t in $dir"
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DPD_INCLUDE_DIR="${PD_INCLUDE_DIR:-/usr/include/pd}" -DBRISOLDE_TESTS=OFF $extra >"$dir.configure.log" 2>&1 ||
      { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; exit 1; }
    n=$(ls "$dir/brisolde/"*"$(ext_of "$t")" 2>/dev/null | wc -l)
    echo "cross: $t: $n modules ($(ext_of "$t"))"
  done
}

# The two macOS builds joined into one fat module per object, which Pd 0.51
# and later on either kind of Mac look for as .d_fat.
build_darwin_fat() {
  local lipo out list o
  list=$(object_list)
  cmd_build macos-x86_64 macos-arm64
  lipo=$(llvm_tool llvm-lipo)
  out="$CROSS/darwin-fat/brisolde"
  rm -rf "$out"
  mkdir -p "$out"
  for o in $list; do
    "$lipo" -create -output "$out/$o.d_fat" "$CROSS/macos-x86_64/brisolde/$o.pd_darwin" \
      "$CROSS/macos-arm64/brisolde/$o.pd_darwin"
  done
  echo "cross: darwin-fat: $(ls "$out"/*.d_fat | wc -l) modules (.d_fat: x86_64 and arm64)"
}

cmd_check_dlls() {
  local status t bad out
  status=0
  for t in windows-i386 windows-amd64; do
    [ -n "${CROSS_BUILT:-}" ] || cmd_build "$t"
    sh "$ROOT/tests/cross/check_dlls.sh" "$CROSS/$t/brisolde" "$(ext_of "$t")" || status=1
  done
  sh "$ROOT/tests/cross/check_dlls.sh" "$CROSS/windows-amd64/brisolde" "$(ext_of windows-amd64-64)" || status=1
  # The check itself must refuse a module that breaks each rule.
  bad="$CROSS/bad-module"
  mkdir -p "$bad"
  x86_64-w64-mingw32-g++ -shared -o "$bad/bad~.m_amd64" "$ROOT/tests/cross/bad_module.cpp"
  if out=$(sh "$ROOT/tests/cross/check_dlls.sh" "$bad" .m_amd64); then
    echo "cross: FAIL the DLL check accepts a module that breaks its rules"; status=1
  elif [ "$(printf '%s\n' "$out" | grep -c '^FAIL')" -lt 3 ] ||
       ! printf '%s\n' "$out" | grep -q '^FAIL.*aligned instructions'; then
    echo "cross: FAIL the DLL check missed a broken rule:"; printf '%s\n' "$out"; status=1
  fi
  return $status
}

cmd_check_macho() {
  local status bad z ld lipo sys a t out want
  status=0
  [ -n "${CROSS_BUILT:-}" ] || cmd_build darwin-fat
  sh "$ROOT/tests/cross/check_macho.sh" "$(modules_of darwin-fat)" .d_fat "$ROOT/cmake/pd-imports.def" || status=1
  # The check itself must refuse a module that breaks each rule: one with both
  # slices, an export too many, a function no host has, a second library and
  # an unsigned arm64 slice; and one with no arm64 slice.
  bad="$CROSS/bad-macho"
  rm -rf "$bad"
  mkdir -p "$bad/fat" "$bad/thin"
  z=$(zig_path); ld=$(llvm_tool ld64.lld); lipo=$(llvm_tool llvm-lipo)
  sys="$(dirname "$z")/lib/libc/darwin/libSystem.11.tbd"
  for a in x86_64 arm64; do
    t=x86_64; [ $a = arm64 ] && t=aarch64
    "$z" c++ -target $t-macos.11.0 -O2 -fvisibility=hidden -c "$ROOT/tests/cross/bad_macho.cpp" -o "$bad/bad-$a.o"
    printf 'extern "C" void extra_library_function(void) {}\n' >"$bad/extra.cpp"
    "$z" c++ -target $t-macos.11.0 -O2 -c "$bad/extra.cpp" -o "$bad/extra-$a.o"
    "$ld" -arch $a -platform_version macos 11.0 11.0 -dylib -install_name /usr/local/lib/libextra.dylib \
      -o "$bad/libextra-$a.dylib" "$bad/extra-$a.o" "$sys"
    "$ld" -arch $a -platform_version macos 11.0 11.0 -dylib -undefined dynamic_lookup -no_adhoc_codesign \
      -o "$bad/bad-$a.dylib" "$bad/bad-$a.o" "$bad/libextra-$a.dylib" "$sys"
  done
  "$lipo" -create -output "$bad/fat/bad~.d_fat" "$bad/bad-x86_64.dylib" "$bad/bad-arm64.dylib"
  cp "$bad/bad-x86_64.dylib" "$bad/thin/bad~.d_fat"
  if out=$(sh "$ROOT/tests/cross/check_macho.sh" "$bad/fat" .d_fat "$ROOT/cmake/pd-imports.def"); then
    echo "cross: FAIL the Mach-O check accepts a module that breaks its rules"; status=1
  else
    for want in "exports:" "not a host function" "links:" "no code signature"; do
      printf '%s\n' "$out" | grep -q "$want" ||
        { echo "cross: FAIL the Mach-O check missed a broken rule ($want):"; printf '%s\n' "$out"; status=1; }
    done
  fi
  if out=$(sh "$ROOT/tests/cross/check_macho.sh" "$bad/thin" .d_fat "$ROOT/cmake/pd-imports.def") ||
     ! printf '%s\n' "$out" | grep -q "has the slices: x86_64"; then
    echo "cross: FAIL the Mach-O check accepts a module without its arm64 slice:"; printf '%s\n' "$out"; status=1
  fi
  return $status
}

# libbrisolde.a of each Windows and macOS build: nothing global outside
# brisolde:: but the setup functions and the C++ runtime's weak (COMDAT)
# instantiations (tests/static/check.sh; these platforms keep the names as
# compiled). The check itself must refuse the planted archive there too.
cmd_check_static() {
  local status t dir objects z bad a tt
  status=0
  [ -n "${CROSS_BUILT:-}" ] || cmd_build windows-i386 windows-amd64 macos-x86_64 macos-arm64
  objects=$(object_list)
  z=$(zig_path)
  bad="$CROSS/bad-static"
  mkdir -p "$bad"
  for t in windows-i386 windows-amd64 macos-x86_64 macos-arm64; do
    dir="$CROSS/$t"
    set -- --format coff
    case "$t" in
      windows-i386) set -- "$@" --nm i686-w64-mingw32-nm --objdump i686-w64-mingw32-objdump --prefix _ ;;
      windows-amd64) set -- "$@" --nm x86_64-w64-mingw32-nm --objdump x86_64-w64-mingw32-objdump ;;
      macos-*) set -- --format macho --nm "$(llvm_tool llvm-nm)" --prefix _ ;;
    esac
    # shellcheck disable=SC2086
    sh "$ROOT/tests/static/check.sh" "$@" "$dir/lib/libbrisolde.a" $objects || status=1
    case "$t" in
      windows-i386) i686-w64-mingw32-g++ -O2 -c "$ROOT/tests/static/planted.cpp" -o "$bad/$t.o"
        i686-w64-mingw32-ar qc "$bad/$t.a" "$bad/$t.o" ;;
      windows-amd64) x86_64-w64-mingw32-g++ -O2 -c "$ROOT/tests/static/planted.cpp" -o "$bad/$t.o"
        x86_64-w64-mingw32-ar qc "$bad/$t.a" "$bad/$t.o" ;;
      macos-*) a=${t#macos-}; tt=$a; [ "$a" = arm64 ] && tt=aarch64
        "$z" c++ -target "$tt-macos.11.0" -O2 -fvisibility=hidden -c "$ROOT/tests/static/planted.cpp" -o "$bad/$t.o"
        "$(llvm_tool llvm-ar)" qc "$bad/$t.a" "$bad/$t.o" ;;
    esac
    sh "$ROOT/tests/static/refuses.sh" "$@" "$bad/$t.a" || { echo "cross: FAIL on $t"; status=1; }
    rm -f "$bad/$t.a"
  done
  return $status
}
