#!/bin/sh
# libpd hosts compile libbrisolde.a in beside libpd and other libraries, so
# nothing it defines as a global may meet a name of theirs: every defined
# external symbol must be one of the setup functions (brisolde_setup and each
# object's, all of which it has), a name inside the library's namespace
# brisolde::, or a weak (COMDAT) instantiation of the C++ runtime (std::, and
# MinGW's .refptr stubs), which the linker merges with any copy of its own.
# Hidden visibility does not count: a static link still joins such names.
#
#   tests/static/check.sh [--format elf|coff|macho] [--nm NM] [--objdump OBJDUMP]
#                         [--prefix _] [--exact] LIB OBJECT...
#
# --prefix: the platform's prefix of C names (Mach-O, 32-bit Windows).
# --exact: nothing but the setup functions (an archive whose other symbols
# were made local, as the Linux build makes them).
set -eu
format=elf nm=nm objdump=objdump prefix="" exact=0
while [ $# -gt 0 ]; do
  case "$1" in
    --format) format=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --objdump) objdump=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --exact) exact=1; shift ;;
    *) break ;;
  esac
done
lib="$1"; shift
[ -f "$lib" ] || { echo "FAIL $lib: no such archive"; exit 1; }
setups=$( { echo brisolde_setup; for o in "$@"; do echo "$o" | sed 's/~$/_tilde/; s/$/_setup/'; done; } | sort)

# One line per defined external symbol: "<member> <weak: 1 or 0> <name>".
syms=$(mktemp)
trap 'rm -f "$syms"' EXIT
case "$format" in
  elf)
    "$nm" -g -A --defined-only "$lib" |
      awk '{m = $1; sub(/:[^:]*$/, "", m); sub(/^.*:/, "", m); t = $(NF - 1); print m, (t ~ /^[WVvw]$/ ? 1 : 0), $NF}'
    ;;
  coff)
    # COMDAT: objdump -h names each section's symbol "(COMDAT <name> <index>)".
    comdat=$("$objdump" -h "$lib" | sed -n 's/.*(COMDAT \([^ ]*\) [0-9]*).*/\1/p' | sort -u)
    "$nm" -g -A --defined-only "$lib" | awk -v comdat="$comdat" '
      BEGIN { n = split(comdat, c, "\n"); for (i = 1; i <= n; i++) weak[c[i]] = 1 }
      NF >= 3 { m = $1; sub(/:[^:]*$/, "", m); sub(/^.*:/, "", m); print m, ($NF in weak ? 1 : 0), $NF }'
    ;;
  macho)
    "$nm" -g -m -A --defined-only "$lib" |
      awk '{m = $1; sub(/:[^:]*$/, "", m); sub(/^.*[(:]/, "", m); sub(/[)]$/, "", m); print m, (/ weak / ? 1 : 0), $NF}'
    ;;
  *) echo "check.sh: unknown format $format" >&2; exit 2 ;;
esac >"$syms"

# Each symbol classified: setup, brisolde (inside the namespace), runtime
# (weak, of std:: or a .refptr stub) or outside.
classified=$(awk -v prefix="$prefix" -v setups="$setups" -v exact=$exact '
  BEGIN { n = split(setups, s, "\n"); for (i = 1; i <= n; i++) setup[s[i]] = 1 }
  {
    name = $3
    if (prefix != "" && index(name, prefix) == 1) name = substr(name, length(prefix) + 1)
    if (name in setup) kind = "setup"
    else if (exact) kind = "outside"
    # Itanium names nested in brisolde (functions, data, local statics, guard
    # variables, virtual tables and type information of its types).
    else if (name ~ /^_Z(GV|GR|TH|TW|TV|TI|TS|TT)?Z?N[rVK]*[RO]?8brisolde/) kind = "brisolde"
    else if ($2 == 1 && (name ~ /^_Z(GV|GR|TH|TW|TV|TI|TS|TT)?Z?(N[rVK]*[RO]?)?(St|S[absiod]|9__gnu_cxx)/ ||
                         name ~ /^[.]refptr[.]/)) kind = "runtime"
    else kind = "outside"
    print kind, $1, $3, name
  }' "$syms")

status=0
outside=$(printf '%s\n' "$classified" | awk '$1 == "outside"')
if [ -n "$outside" ]; then
  echo "FAIL $lib: $(printf '%s\n' "$outside" | wc -l) global symbols outside brisolde:: (neither a setup function nor a weak instantiation of the C++ runtime):"
  printf '%s\n' "$outside" | while read -r kind member sym name; do
    plain=$(echo "$name" | c++filt 2>/dev/null || echo "$name")
    if [ "$plain" = "$name" ]; then echo "  $sym in $member"; else echo "  $sym ($plain) in $member"; fi
  done
  status=1
fi
have=$(printf '%s\n' "$classified" | awk '$1 == "setup" {print $4}' | sort -u)
missing=$(printf '%s\n' "$setups" | while read -r s; do printf '%s\n' "$have" | grep -qx "$s" || echo "$s"; done)
if [ -n "$missing" ]; then
  echo "FAIL $lib: missing setup functions: $(echo $missing)"
  status=1
fi
[ $status -eq 0 ] || exit 1
count() { printf '%s\n' "$classified" | awk -v k="$1" '$1 == k' | wc -l; }
echo "$lib: $(printf '%s\n' "$classified" | wc -l) global symbols: $(count setup) setup functions," \
  "$(count brisolde) in brisolde::, $(count runtime) weak runtime instantiations"
