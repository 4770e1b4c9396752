#!/bin/sh
# usage: check_realtime.sh <brisolde-bench> <brisolde-jackwatch> <modules> <pd> <source dir> <scratch dir>
# make bench's real-time run, short: one object, a few instances, 4 s on
# jackd's dummy driver, twice. jackd must start, Pd must connect and play,
# the xrun count must be read, the table rewritten in its place with the
# count claimed only where no xrun occurred; and a period missed on purpose
# must show as an xrun, the count then unclaimed; a document without the
# table's markers is refused and left as it was. Skipped (77) where jackd2
# or libjack's headers are not installed.
bench=$1 watch=$2 modules=$3 pd=$4 src=$5 out=$6
command -v jackd >/dev/null 2>&1 || { echo "skipped: jackd is not installed (Debian: jackd2)"; exit 77; }
[ -x "$watch" ] || { echo "skipped: brisolde-jackwatch was not built (no libjack headers: libjack-jackd2-dev)"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
status=0
fail() { echo "$1"; status=1; }
between() { sed -n '/<!-- realtime:start -->/,/<!-- realtime:end -->/p' "$1"; }
outside() { sed '/<!-- realtime:start -->/,/<!-- realtime:end -->/d' "$1"; }
n=16

# run NAME [flags]: the short run on grindle~ into $out/NAME.md.
run() {
  name=$1
  shift
  cp "$src/docs/performance.md" "$out/$name.md"
  sh "$src/tools/realtime.sh" --bench "$bench" --watch "$watch" --modules "$modules" --pd "$pd" \
    --tables "$out/$name.md" --seconds 4 --only 'grindle~' --count $n --no-realtime --start-timeout 15 \
    --scratch "$out/$name" "$@" \
    >"$out/$name.txt" 2>&1 || { fail "the $name run failed: $(cat "$out/$name.txt")"; return 1; }
  cat "$out/$name.txt"
  outside "$src/docs/performance.md" >"$out/before.txt"
  outside "$out/$name.md" >"$out/after.txt"
  cmp -s "$out/before.txt" "$out/after.txt" || fail "the $name run changed text outside its table"
  # shellcheck disable=SC2016
  row=$(between "$out/$name.md" | grep '^| `grindle~` |')
  [ "$(between "$out/$name.md" | grep -c '^| `')" -eq 1 ] || fail "the $name run's table has not one row: $(between "$out/$name.md")"
  # | object | instances | seconds | xruns | played % | silent | load mean | load max | Pd CPU | held |
  field() { echo "$row" | cut -d'|' -f"$1" | tr -d ' '; }
  instances=$(field 3) xruns=$(field 5) played=$(field 6) silent=$(field 7) cpu=$(field 10) held=$(field 11)
  [ "$instances" = $n ] || fail "the $name run held '$instances' instances, not $n"
  case "$xruns" in '' | *[!0-9]*) fail "the $name run's xruns are '$xruns'"; xruns=0 ;; esac
  awk -v c="$cpu" 'BEGIN { exit !(c > 0 && c < 16) }' || fail "the $name run's Pd CPU share is '$cpu'"
  awk -v p="$played" 'BEGIN { exit !(p > 0 && p < 101) }' || fail "the $name run played '$played' % of its periods"
  if [ "$xruns" -eq 0 ] && [ "$silent" = 0 ]; then
    [ "$held" = $n ] || fail "the $name run had no xrun but claims '$held'"
  else
    [ "$held" = none ] || fail "the $name run had $xruns xruns and $silent silent periods but claims '$held'"
  fi
}

# A document without the end marker: refused before anything runs, unchanged.
grep -v '<!-- realtime:end -->' "$src/docs/performance.md" >"$out/broken.md"
cp "$out/broken.md" "$out/broken-before.md"
if sh "$src/tools/realtime.sh" --bench "$bench" --watch "$watch" --modules "$modules" --pd "$pd" \
  --tables "$out/broken.md" --seconds 4 --only 'grindle~' --count $n --no-realtime >/dev/null 2>&1; then
  fail "a run went ahead without the end marker"
fi
cmp -s "$out/broken.md" "$out/broken-before.md" || fail "a document without the end marker was changed"

run plain
# A period missed on purpose: JACK's count must see it.
if run stalled --stall; then
  [ "$xruns" -ge 1 ] || fail "a period missed on purpose was not counted as an xrun"
fi
exit $status
