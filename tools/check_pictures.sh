#!/bin/sh
# usage: check_pictures.sh <brisolde-plot> <source dir> <scratch dir>
# Draws every picture of the built objects, then checks that docs/sound.md
# shows each of them from docs/.
set -e
plot=$1 src=$2 out=$3
rm -rf "$out"
"$plot" --out "$out"
status=0
for f in $("$plot" --list); do
  if [ ! -s "$out/$f" ]; then echo "not drawn: $f"; status=1; fi
  if [ ! -s "$src/docs/$f" ]; then echo "not in docs/: $f (make pictures)"; status=1; fi
  if ! grep -qF "]($f)" "$src/docs/sound.md"; then echo "not shown in docs/sound.md: docs/$f"; status=1; fi
done
exit $status
