#!/bin/sh
# usage: check_tables.sh <brisolde-bench> <source dir> <scratch dir>
# make bench rewrites the tables of docs/performance.md between their markers:
# the document has all of them, a rewrite replaces one table and keeps the
# rest of the text, and a document without a table's markers is refused
# before anything is measured (and left as it was).
set -e
bench=$1 src=$2 out=$3
doc=$src/docs/performance.md
rm -rf "$out"
mkdir -p "$out"
status=0
fail() { echo "$1"; status=1; }

"$bench" --tables "$doc" --check-tables || fail "docs/performance.md lacks a table's markers"

# A run that measures nothing leaves the bench table its header only.
cp "$doc" "$out/doc.md"
"$bench" --modules "$out" --only no-such-object --tables "$out/doc.md" >"$out/run.txt" 2>&1 ||
  fail "the rewrite failed: $(cat "$out/run.txt")"
between() { sed -n "/<!-- $1:start -->/,/<!-- $1:end -->/p" "$2"; }
outside() { sed "/<!-- bench:start -->/,/<!-- bench:end -->/d" "$1"; }
rows=$(between bench "$out/doc.md" | grep -c '^| `' || true)
[ "$rows" -eq 0 ] || fail "the bench table still has $rows rows after the rewrite"
between bench "$out/doc.md" | grep -q '^| object | peer |' || fail "the rewritten bench table has no header"
outside "$doc" >"$out/before.txt"
outside "$out/doc.md" >"$out/after.txt"
cmp -s "$out/before.txt" "$out/after.txt" || fail "the rewrite changed text outside the bench table"

# Each table's markers missing in turn: refused, the file unchanged.
for t in bench kernels channels; do
  grep -v "<!-- $t:end -->" "$doc" >"$out/broken.md"
  cp "$out/broken.md" "$out/broken-before.md"
  if "$bench" --tables "$out/broken.md" --check-tables 2>/dev/null; then fail "--check-tables passed without the $t markers"; fi
  if [ "$t" = bench ] && "$bench" --modules "$out" --only no-such-object --tables "$out/broken.md" >/dev/null 2>&1; then
    fail "a run rewrote a document without the bench markers"
  fi
  cmp -s "$out/broken.md" "$out/broken-before.md" || fail "a refused document was changed ($t)"
done
exit $status
