#!/bin/sh
# usage: pictures.sh <source dir> patch...
# Each patch has its picture as Pd draws it in docs/help (make pictures), and
# the README links that picture.
src=$1
shift
status=0
for p in "$@"; do
  n=$(basename "$p" .pd)
  if [ ! -s "$src/docs/help/$n.png" ]; then echo "no picture: docs/help/$n.png (make pictures)"; status=1; fi
  if ! grep -qF "(docs/help/$n.png)" "$src/README.md"; then echo "not linked from README.md: docs/help/$n.png"; status=1; fi
done
exit $status
