#!/bin/sh
# Real time, as musicians run it: each object of docs/performance.md's bench
# table, as many instances as that table says one core runs at 48 kHz, fed by
# noise, in Pd on a JACK server (jackd's dummy driver, 48 kHz, 64 frames),
# held for a stretch of real time, one object at a time. Pd runs its DSP in
# JACK's process callback (-callback), so a period it is late for is one of
# JACK's xruns. brisolde-jackwatch counts the xruns, the silent periods of
# Pd's output (which plays the noise) and JACK's DSP load, and Pd's CPU time
# over the hold. The table between the realtime markers of --tables is
# rewritten; a count is claimed only where no xrun occurred.
#
# usage: realtime.sh --bench BRISOLDE-BENCH --watch BRISOLDE-JACKWATCH
#                    --modules DIR --tables docs/performance.md
#                    [--pd PD] [--seconds S] [--only ROW] [--count N]
#                    [--no-realtime] [--stall] [--scratch DIR] [--start-timeout S] [--check]
# --count holds N instances instead of the table's count (a quick check of
# the machinery); --no-realtime runs jackd without real-time scheduling;
# --stall makes the watcher miss one period on purpose, half-way through;
# --start-timeout is how long Pd may take to load and to connect (120 s);
# --check only checks the markers and the tools, before a long bench.
set -u

pd=pd bench="" watch="" modules="" doc="" seconds=60 only="" count="" rt=--realtime stall=0 timeout=120 check=0
scratch=${TMPDIR:-/tmp}/brisolde-realtime-$$
while [ $# -gt 0 ]; do
  case $1 in
    --pd) pd=$2; shift ;;
    --bench) bench=$2; shift ;;
    --watch) watch=$2; shift ;;
    --modules) modules=$2; shift ;;
    --tables) doc=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --only) only=$2; shift ;;
    --count) count=$2; shift ;;
    --no-realtime) rt=--no-realtime ;;
    --stall) stall=50 ;;
    --scratch) scratch=$2; shift ;;
    --start-timeout) timeout=$2; shift ;;
    --check) check=1 ;;
    *) echo "realtime: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$bench" ] || [ -z "$watch" ] || [ -z "$modules" ] || [ -z "$doc" ]; then
  echo "usage: realtime.sh --bench BRISOLDE-BENCH --watch BRISOLDE-JACKWATCH --modules DIR --tables FILE [...]" >&2
  exit 2
fi
start='<!-- realtime:start -->' end='<!-- realtime:end -->'
if ! grep -qF "$start" "$doc" || ! grep -qF "$end" "$doc"; then
  echo "realtime: $doc has no $start ... $end for its table" >&2
  exit 2
fi
for tool in jackd jack_wait; do
  command -v $tool >/dev/null 2>&1 || { echo "realtime: no $tool (Debian: jackd2)" >&2; exit 2; }
done
[ -x "$watch" ] || { echo "realtime: no $watch (built where libjack's headers are: libjack-jackd2-dev)" >&2; exit 2; }
[ $check = 0 ] || exit 0

mkdir -p "$scratch"
server=brisolde-rt-$$
jackd_pid="" pd_pid="" watch_pid=""
stop() {
  for p in $watch_pid $pd_pid $jackd_pid; do
    kill "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  watch_pid="" pd_pid="" jackd_pid=""
}
trap 'stop; rmdir "$scratch" 2>/dev/null' EXIT
trap 'stop; rm -rf "$scratch"; exit 130' INT TERM

# The rows of the bench table, in order, each with the largest of its counts
# (an object paired with several peers has a row, and a count, for each),
# found by its column's name.
rows=$(sed -n "/<!-- bench:start -->/,/<!-- bench:end -->/p" "$doc" | awk -F'|' '
  /^\| object \|/ {
    for (i = 2; i < NF; i++) { c = $i; gsub(/^ +| +$/, "", c); if (c == "ours instances at 48 kHz") col = i }
  }
  /^\| `/ && col {
    name = $2; gsub(/^ *`|` *$/, "", name); n = $col + 0
    if (!(name in most)) order[++k] = name
    if (n > most[name]) most[name] = n
  }
  END { for (i = 1; i <= k; i++) printf "%s\t%d\n", order[i], most[order[i]] }')
if [ -n "$only" ]; then
  rows=$(printf '%s\n' "$rows" | awk -F'\t' -v only="$only" '$1 == only')
  [ -n "$rows" ] || { echo "realtime: no row $only in the bench table of $doc" >&2; exit 2; }
fi
[ -n "$rows" ] || { echo "realtime: the bench table of $doc has no rows" >&2; exit 2; }
# First, what the machine does to the noise alone (the first row's patch
# without instances): the xruns that no object causes.
first=$(printf '%s\n' "$rows" | head -n 1 | cut -f1)
[ -n "$only" ] || rows=$(printf -- '-\t0\n%s' "$rows")

load() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load)
table="$scratch/table.md"
: >"$table"
failures=0
tab=$(printf '\t')
# A row that could not be measured: said so in the table too, and no count claimed.
failed() {
  echo "$label: FAILED: $1"
  reason=$(printf '%s' "$1" | tr '|\n' '/ ' | cut -c1-120)
  printf '| %s | %s | failed: %s | | | | | | | none |\n' "$label" "$n" "$reason" >>"$table"
  failures=$((failures + 1))
}
get() { printf '%s\n' "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
while IFS=$tab read -r name claimed; do
  n=${count:-$claimed} row=$name label="\`$name\`"
  [ "$name" = - ] && n=0 row=$first label="the noise alone"
  log="$scratch/row"
  rm -f "$log".*
  if ! "$bench" --patch "$row" "$log.pd" --instances "$n" --seconds $((seconds * 10 + 600)); then
    failed "no patch"; continue
  fi
  # A server of its own, by a name of its own.
  jackd $rt -n "$server" -d dummy -r 48000 -p 64 >"$log.jackd" 2>&1 &
  jackd_pid=$!
  # Up for ten seconds at most, and not gone meanwhile.
  tries=0
  while kill -0 "$jackd_pid" 2>/dev/null && [ $tries -lt 100 ] &&
    ! jack_wait -s "$server" -c 2>/dev/null | grep -q '^running'; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if ! kill -0 "$jackd_pid" 2>/dev/null || [ $tries -ge 100 ]; then
    failed "jackd did not start: $(grep -v -i -e copyright -e warranty -e 'free software' -e 'certain conditions' \
      -e '^jackdmp' "$log.jackd" | tail -n 3 | tr '\n' ' ')"
    stop; continue
  fi
  # (Pd alone takes the sanitizers' runtime where the modules are built with them.)
  # shellcheck disable=SC2086
  JACK_DEFAULT_SERVER=$server ${BRISOLDE_PD_PRELOAD:+env LD_PRELOAD=$BRISOLDE_PD_PRELOAD} "$pd" -jack -callback -nrt -nogui -noprefs -r 48000 -noadc -outchannels 1 \
    -nojackconnect -jackname brisolde-pd -path "$modules" -open "$log.pd" >"$log.pd.txt" 2>&1 &
  pd_pid=$!
  stall_args=""
  [ "$stall" -gt 0 ] && stall_args="--stall-ms $stall"
  # shellcheck disable=SC2086
  JACK_DEFAULT_SERVER=$server "$watch" --client brisolde-pd --seconds "$seconds" --pid "$pd_pid" \
    --start-timeout "$timeout" $stall_args >"$log.watch" 2>&1 &
  # Waited for in the background, so that a signal stops everything at once.
  watch_pid=$!
  wait "$watch_pid"
  rc=$?
  watch_pid=""
  alive=yes
  kill -0 "$pd_pid" 2>/dev/null || alive=no
  stop
  line=$(grep '^seconds=' "$log.watch" | tail -n 1)
  if [ $rc -ne 0 ] || [ -z "$line" ]; then
    failed "$(tr '\n' ' ' <"$log.watch")(Pd: $(tail -n 3 "$log.pd.txt" | tr '\n' ' '))"
    continue
  fi
  if [ $alive = no ]; then
    failed "Pd stopped during the hold: $(tail -n 3 "$log.pd.txt" | tr '\n' ' ')"
    continue
  fi
  if grep -q -i -e "error" -e "couldn't create" "$log.pd.txt"; then
    failed "Pd's console: $(grep -i -m 3 -e error -e "couldn't create" "$log.pd.txt" | tr '\n' ' ')"
    continue
  fi
  xruns=$(get xruns) silent=$(get silent) held=$(get seconds)
  case "$xruns" in '' | *[!0-9]*) xruns=unread ;; esac
  case "$silent" in '' | *[!0-9]*) xruns=unread ;; esac
  if [ "$xruns" = unread ]; then
    failed "unreadable counts: $line"; continue
  fi
  if [ "$xruns" -eq 0 ] && [ "$silent" -eq 0 ]; then verdict=$n; else verdict="none"; fi
  [ "$n" -eq 0 ] && verdict=""
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$n" "$held" "$xruns" "$(get played)" \
    "$silent" "$(get jack_load_mean)" "$(get jack_load_max)" "$(get pd_cpu)" "$verdict" >>"$table"
  echo "$label: $n instances: $line"
done <<EOF
$rows
EOF

mode="real-time scheduling"
[ $rt = --no-realtime ] && mode="no real-time scheduling"
version=$("$pd" -version 2>&1 | head -n 1 | cut -d' ' -f1)
jack_version=$(jackd --version 2>&1 | sed -n 's/^jackdmp version \([^ ]*\).*/\1/p')
{
  echo "$start"
  echo "Measured $(date -u '+%Y-%m-%d %H:%M') UTC with $version (\`-jack -callback\`) on jackd $jack_version's dummy driver"
  echo "($mode), 48 kHz, 64 frames, $seconds s held per object, one object at a time;"
  echo "the machine's load average $load_before at the start, $(load) at the end ($(nproc) cores)."
  echo
  echo "| object | instances | seconds held | JACK xruns | periods played % | silent periods | JACK DSP load mean % | JACK DSP load max % | Pd CPU, cores | instances held at 48 kHz, 64 frames |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  cat "$table"
  echo "$end"
} >"$scratch/section.md"
# The new section in place of the old, the rest of the document as it was.
awk -v start="$start" -v end="$end" -v file="$scratch/section.md" '
  index($0, start) == 1 { while ((getline l < file) > 0) print l; skip = 1; next }
  index($0, end) == 1 { skip = 0; next }
  !skip' "$doc" >"$scratch/doc.md" && cat "$scratch/doc.md" >"$doc"
if [ $failures -ne 0 ]; then
  echo "realtime: $failures rows failed (their logs: $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
