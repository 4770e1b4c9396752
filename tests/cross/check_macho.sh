#!/bin/sh
# Every macOS module is one fat file with an x86_64 and an arm64 slice; in
# each, the setup function is the only exported symbol, the undefined symbols
# are the host's (from the list the modules may use, left to the loader; the
# multichannel hosts' signal_setmultiout and the cosine table only weakly) and libSystem's,
# libSystem is the only library, the minimum macOS version is stated, and the
# arm64 slice carries a code signature.
#
#   check_macho.sh <dir> <ext> <pd-imports.def>
dir="$1"; ext="$2"; def="$3"
tool() {
  for c in "$1" "$1-16" "$1-15" "$1-14"; do command -v "$c" >/dev/null 2>&1 && { echo "$c"; return; }; done
  echo "$1"
}
lipo=$(tool llvm-lipo); objdump=$(tool llvm-objdump); nm=$(tool llvm-nm)
host=$(mktemp); slice=$(mktemp)
trap 'rm -f "$host" "$slice"' EXIT
sed -n 's/^  *\([A-Za-z_][A-Za-z0-9_]*\).*/_\1/p' "$def" | grep -v '^_EXPORTS$' | sort -u >"$host"
status=0; count=0; minos_all=""
for m in "$dir"/*"$ext"; do
  [ -e "$m" ] || continue
  count=$((count + 1))
  name=$(basename "$m" "$ext" | sed 's/~$/_tilde/')
  archs=$($lipo -archs "$m" 2>/dev/null | tr ' ' '\n' | grep . | sort | tr '\n' ' ')
  if [ "$archs" != "arm64 x86_64 " ]; then
    echo "FAIL $m has the slices: ${archs:-none}"; status=1
  fi
  for a in x86_64 arm64; do
    case " $archs" in *" $a "*) ;; *) continue ;; esac
    # (A thin file is its one slice.)
    $lipo -thin "$a" -output "$slice" "$m" 2>/dev/null || cp "$m" "$slice"
    exports=$($objdump --macho --exports-trie "$slice" | sed -n 's/^0x[0-9A-Fa-f]* *//p' | sort | tr '\n' ' ')
    if [ "$exports" != "_${name}_setup " ]; then
      echo "FAIL $m ($a) exports: $exports"; status=1
    fi
    # "(dynamically looked up)": the loader finds it in the host, so the host
    # must have it; "(from libSystem)": bound to the system library.
    $nm -m --undefined-only "$slice" | while read -r line; do
      sym=$(printf '%s\n' "$line" | sed -n 's/^ *(undefined) \(weak \)\{0,1\}external \([^ ]*\) .*/\2/p')
      case "$line" in
        *"(from libSystem)") ;;
        # Multichannel hosts' (0.54 on): a weak reference, null in older hosts.
        *"weak external _signal_setmultiout (dynamically looked up)") ;;
        # The 512-step cosine table, which a host may lack: null there.
        *"weak external _cos_table (dynamically looked up)") ;;
        *"(dynamically looked up)")
          grep -qx "$sym" "$host" || echo "FAIL $m ($a) takes $sym, which is not a host function" ;;
        *) echo "FAIL $m ($a) needs: $line" ;;
      esac
    done | grep . && status=1
    # The libraries it loads: those it names but its own name (LC_ID_DYLIB).
    id=$($objdump --macho --dylib-id "$slice" | tail -n +2 | sed 's/^[[:space:]]*//')
    libs=$($objdump --macho --dylibs-used "$slice" | tail -n +2 | sed 's/^[[:space:]]*//; s/ (compat.*//' |
           grep -vxF "$id")
    if [ "$libs" != "/usr/lib/libSystem.B.dylib" ]; then
      echo "FAIL $m ($a) links: $(printf '%s ' $libs)"; status=1
    fi
    headers=$($objdump --macho --private-headers "$slice")
    minos=$(printf '%s\n' "$headers" | sed -n '/cmd LC_BUILD_VERSION/,/ntools/s/^ *minos //p' | head -1)
    [ -n "$minos" ] || minos=$(printf '%s\n' "$headers" | sed -n '/cmd LC_VERSION_MIN_MACOSX/,/sdk/s/^ *version //p' | head -1)
    if [ -z "$minos" ]; then
      echo "FAIL $m ($a) states no minimum macOS version"; status=1
    else
      case " $minos_all " in *" $a:$minos "*) ;; *) minos_all="$minos_all $a:$minos" ;; esac
    fi
    if [ "$a" = arm64 ]; then
      # The signature's superblob (magic 0xfade0cc0, big-endian) where its load command points.
      off=$(printf '%s\n' "$headers" | sed -n '/cmd LC_CODE_SIGNATURE/,/datasize/s/^ *dataoff //p' | head -1)
      magic=""
      [ -n "$off" ] && magic=$(od -An -tx1 -j "$off" -N4 "$slice" | tr -d ' \n')
      if [ -z "$off" ]; then
        echo "FAIL $m ($a) carries no code signature"; status=1
      elif [ "$magic" != "fade0cc0" ]; then
        echo "FAIL $m ($a): no signature where its code signature command points (${magic:-nothing})"; status=1
      fi
    fi
  done
done
if [ "$count" -eq 0 ]; then echo "FAIL no $ext modules in $dir"; exit 1; fi
[ $status -eq 0 ] && echo "$count $ext modules: x86_64 and arm64 slices, each exporting its setup function only, taking only host functions and libSystem's, arm64 signed; minimum macOS$minos_all"
exit $status
