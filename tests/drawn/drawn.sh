#!/bin/sh
# usage: drawn.sh <pd> <module dir> <version> <work dir> [--shots <dir>] [--expect] [--subpatches] patch...
# Opens the patches in Pd's GUI on a virtual X display of its own (Xvfb picks a
# free display number), lets the GUI plugin beside this script report what it
# drew, and checks that report (check.tcl). With --shots, also saves a picture
# of each patch window as <dir>/<patch name>.png. With --expect, the patches
# are faulty ones named "<kind>-....pd": each must show a fault of its kind and
# "clean-....pd" none. With --subpatches, copies of the patches are opened
# with every named subpatch open in a window of its own, checked the same way.
set -u
pd=$1 modules=$2 version=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
shots="" expect=0 subpatches=0
while [ $# -gt 0 ]; do
  case $1 in
    --shots) shots=$2; shift 2 ;;
    --expect) expect=1; shift ;;
    --subpatches) subpatches=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "drawn.sh: no patches" >&2; exit 2; }
for p in "$@" "$modules" "$here"; do
  case $p in *" "*) echo "drawn.sh: a path with a space is not supported: $p" >&2; exit 2 ;; esac
done

rm -rf "$work"
mkdir -p "$work"
report=$work/drawn.txt

. "$here/../xvfb.sh"
start_xvfb "$work" 2000x1600 drawn.sh

opens=""
windows=$#
if [ $subpatches = 1 ]; then
  # A named subpatch is saved as "#N canvas x y w h name 0": 1 opens it.
  mkdir -p "$work/open"
  for p in "$@"; do
    sed -E 's/^(#N canvas -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ [^ (][^ ]*) 0;$/\1 1;/' "$p" >"$work/open/$(basename "$p")"
    windows=$((windows + $(grep -cE '^#N canvas -?[0-9]+ -?[0-9]+ [0-9]+ [0-9]+ [^ (][^ ]* 1;$' "$work/open/$(basename "$p")")))
    opens="$opens -open $work/open/$(basename "$p")"
  done
else
  for p in "$@"; do opens="$opens -open $p"; done
fi
# shellcheck disable=SC2086
DISPLAY=$display BRISOLDE_DRAWN_OUT=$report BRISOLDE_DRAWN_COUNT=$windows BRISOLDE_DRAWN_SHOTS=$shots \
  timeout -s KILL 120 "$pd" -nosound -nomidi -noprefs -r 44100 -path "$here" -path "$modules" $opens \
  >"$work/pd.log" 2>&1 </dev/null
if [ ! -s "$report" ]; then
  echo "drawn.sh: the GUI reported nothing; pd's output:" >&2; cat "$work/pd.log" >&2; exit 2
fi
tclsh "$here/check.tcl" "$report" "$version" >"$work/faults.txt"
status=$?
[ $status -le 1 ] || { cat "$work/faults.txt"; exit 2; }

if [ $expect = 0 ]; then
  cat "$work/faults.txt"
  exit $status
fi
# Each faulty patch shows its fault; the clean one shows none.
bad=0
for p in "$@"; do
  n=$(basename "$p")
  kind=${n%%-*}
  if [ "$kind" = clean ]; then
    if grep -q "^$n: " "$work/faults.txt"; then echo "$n: a clean patch was flagged:"; grep "^$n: " "$work/faults.txt"; bad=1; fi
  elif grep -q "^$n: $kind: " "$work/faults.txt"; then
    echo "$n: caught: $(grep "^$n: $kind: " "$work/faults.txt" | head -1)"
  else
    echo "$n: its $kind went unnoticed"; grep "^$n: " "$work/faults.txt"; bad=1
  fi
done
exit $bad
