#!/bin/sh
# usage: helpmenu.sh <pd> <module dir> <work dir>
# Right-click, Help, on every object of the library in Pd's GUI, on a virtual
# X display of its own: a patch with a box of each object in the module
# folder is opened, the GUI plugin beside this script chooses Help in each
# box's popup menu, and every box must open exactly its help patch from the
# module folder (snipvoice~ the pair's shared snipcatch~-help.pd), with no
# "couldn't find help patch" on the console.
set -u
pd=$1 modules=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
modules=$(cd "$modules" && pwd)
for p in "$modules" "$here" "$work"; do
  case $p in *" "*) echo "helpmenu.sh: a path with a space is not supported: $p" >&2; exit 2 ;; esac
done
rm -rf "$work"
mkdir -p "$work"

# The patch: one box per module.
patch=$work/helpmenu.pd
expected=$work/expected.txt
echo "#N canvas 0 0 500 700 12;" >"$patch"
: >"$expected"
y=20
for m in "$modules"/*.pd_linux; do
  name=$(basename "$m" .pd_linux)
  echo "#X obj 20 $y $name;" >>"$patch"
  case $name in snipvoice~) help=snipcatch~-help.pd ;; *) help=$name-help.pd ;; esac
  echo "help $name $modules/$help" >>"$expected"
  y=$((y + 40))
done
[ -s "$expected" ] || { echo "helpmenu.sh: no modules in $modules" >&2; exit 2; }

. "$here/../xvfb.sh"
start_xvfb "$work" 1600x1200 helpmenu.sh

report=$work/report.txt
DISPLAY=$display BRISOLDE_HELPMENU_OUT=$report BRISOLDE_HELPMENU_PATCH=helpmenu.pd \
  timeout -s KILL 120 "$pd" -nosound -nomidi -noprefs -stderr -r 44100 -path "$here" -path "$here/../drawn" -path "$modules" \
  -open "$patch" >"$work/pd.log" 2>&1 </dev/null
if [ ! -s "$report" ]; then
  echo "helpmenu.sh: the GUI reported nothing; pd's output:" >&2; cat "$work/pd.log" >&2; exit 2
fi
status=0
if ! sort "$report" | diff -u "$(sort "$expected" >"$work/expected.sorted"; echo "$work/expected.sorted")" - >"$work/diff.txt"; then
  echo "helpmenu.sh: Help did not open what it should (- expected, + opened):"; cat "$work/diff.txt"; status=1
fi
if grep -n "couldn't find help patch" "$work/pd.log"; then status=1; fi
[ $status = 0 ] && echo "helpmenu.sh: $(wc -l <"$expected") objects: Help opened each one's patch"
exit $status
