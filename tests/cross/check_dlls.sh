#!/bin/sh
# Every Windows module exports its setup function and nothing else, takes the
# host's functions from the host's dll (pd.dll; pd64.dll for Pd64's modules),
# and needs no DLL but that and the system's own (KERNEL32 and the C runtime):
# the C++ runtime is linked in. And it moves no 32- or 64-byte vector to or
# from the stack with an aligned instruction: mingw-w64's GCC cannot align the
# stack beyond 16 bytes, so such a move may fault (its own spills are unaligned).
dir="$1"; ext="$2"
objdump=objdump
host=pd.dll new=class_new
case "$ext" in
  .m_i386) command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump ;;
  .m_amd64|.windows-amd64-64.dll) command -v x86_64-w64-mingw32-objdump >/dev/null && objdump=x86_64-w64-mingw32-objdump ;;
esac
case "$ext" in *-64.dll) host=pd64.dll new=class_new64 ;; esac
status=0; count=0
for m in "$dir"/*"$ext"; do
  [ -e "$m" ] || continue
  count=$((count + 1))
  name=$(basename "$m" "$ext" | sed 's/~$/_tilde/')
  info=$($objdump -p "$m") || { echo "FAIL $m: objdump cannot read it"; status=1; continue; }
  # The export table lists its names after "[Ordinal/Name Pointer] Table".
  exports=$(printf '%s\n' "$info" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
  if [ "$exports" != "${name}_setup " ]; then
    echo "FAIL $m exports: $exports"; status=1
  fi
  dlls=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  for d in $dlls; do
    case "$d" in
      "$host"|KERNEL32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
      *) echo "FAIL $m needs $d"; status=1 ;;
    esac
  done
  if ! printf '%s\n' "$info" | sed -n "/DLL Name: $host/,/^\$/p" | grep -q "[[:space:]]$new\$"; then
    echo "FAIL $m does not take $new from $host"; status=1
  fi
  aligned=$($objdump -d "$m" | grep -E '[[:space:]]vmov(aps|apd|dqa|dqa32|dqa64)[[:space:]]' | grep -E '%[yz]mm' |
            grep -cE '\(%[re](sp|bp)')
  if [ "$aligned" -ne 0 ]; then
    echo "FAIL $m moves $aligned wide vectors to or from the stack with aligned instructions"; status=1
  fi
done
if [ "$count" -eq 0 ]; then echo "FAIL no $ext modules in $dir"; exit 1; fi
[ $status -eq 0 ] && echo "$count $ext modules: each exports its setup function only, imports only from $host and the system, and moves no wide vector aligned on the stack"
exit $status
