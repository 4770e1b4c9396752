#!/bin/sh
# The validator's long run (make soak):
#   1. the soak profile in the ordinary build, in each host of <build>/hosts
#      (scripts/hosts.sh; the system's Pd where there are none);
#   2. the soak profile again with AddressSanitizer and UndefinedBehaviorSanitizer
#      (instrumented modules in <build>-asan, the runtime preloaded into pd);
#   3. the soak profile's whole patch set with pd under valgrind's memcheck, in
#      the system's Pd and in Pd64 (memcheck64), whose float vectors for the
#      objects are the objects' own memory (MEMCHECK_PROFILE=quick: the quick
#      profile's, some twenty times faster).
# Each step runs the validator in <jobs> shards at once and prints its figures.
# usage: soak.sh <build dir> <jobs> [steps: soak asan memcheck memcheck64, or
# quick for the quick profile's figures in every host in one go]
set -eu
build=${1:-build}
jobs=${2:-2}
shift 2 || true
steps=${*:-soak asan memcheck memcheck64}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$build/validator-soak
mkdir -p "$out"
status=0

# shards <name> <validator> "<VAR=value ...>" [the validator's options: its
# runner's, --host <dir>, --wrapper <command>, ... (tests/lib/runner.h)]
shards() {
  name=$1 bin=$2 vars=$3
  shift 3
  rm -f "$out/$name".*
  i=0 pids=""
  while [ "$i" -lt "$jobs" ]; do
    # shellcheck disable=SC2086
    env $vars GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$i" BRISOLDE_VALIDATOR_FIGURES="$out/$name.figures" \
      "$bin" --gtest_brief=1 "$@" >"$out/$name.$i.log" 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
  done
  ok=0
  for p in $pids; do wait "$p" || ok=1; done
  # cases runs messages failures crashes sanitizer-reports, summed over the shards
  awk -v name="$name" 'function sorted(l,   a, n, i, j, t, o) {
      n = split(l, a, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) {t = a[j]; a[j] = a[j-1]; a[j-1] = t}
      o = ""; for (i = 1; i <= n; i++) o = o " " a[i]; return o}
    {c+=$1; r+=$2; m+=$3; f+=$4; x+=$5; s+=$6; k=""
      for (i = 7; i <= NF; i++) if ($i == "blocks" || $i == "rates") k = $i; else if (k == "blocks") b[$i] = 1; else r2[$i] = 1}
    END {bl = ""; for (v in b) bl = bl " " v; rl = ""; for (v in r2) rl = rl " " v
         bl = sorted(bl); rl = sorted(rl)
         printf "validator %s: %d cases, %d pd runs, %d messages, %d failures, %d crashes, %d sanitizer or memcheck reports; block sizes%s; sample rates%s\n",
         name, c, r, m, f, x, s, bl, rl}' "$out/$name.figures"
  if [ "$ok" -ne 0 ]; then
    echo "validator $name FAILED; the reports:"
    cat "$out/$name".*.log | grep -v '^\[ *\(OK\|RUN\) *\]' | head -400
    status=1
  fi
}

for step in $steps; do
  case $step in
    quick|soak)
      # Each host of build/hosts (the system's among them), else the system's.
      ran=""
      for h in "$build"/hosts/*/pd; do
        [ -x "$h" ] || continue
        dir=$(cd "$(dirname "$h")" && pwd)
        shards "$step-$(basename "$dir")" "$build/tests/validator/validator" BRISOLDE_VALIDATOR_PROFILE="$step" \
          --host "$dir"
        ran=1
      done
      [ -n "$ran" ] || shards "$step" "$build/tests/validator/validator" BRISOLDE_VALIDATOR_PROFILE="$step"
      ;;
    asan)
      asan=${ASAN_BUILD:-$build-asan}
      cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISOLDE_SANITIZE=ON >/dev/null
      cmake --build "$asan" -j "$jobs" --target validator >/dev/null
      shards asan "$asan/tests/validator/validator" \
        "BRISOLDE_VALIDATOR_PROFILE=soak ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" \
        --preload "$(gcc -print-file-name=libasan.so)"
      ;;
    memcheck|memcheck64)
      command -v valgrind >/dev/null || { echo "validator $step: valgrind is not installed"; status=1; continue; }
      host=""
      if [ "$step" = memcheck64 ]; then
        for h in "$build"/hosts/*-64/pd; do [ -x "$h" ] && host=$(cd "$(dirname "$h")" && pwd); done
        [ -n "$host" ] || { echo "validator memcheck64: no Pd64 host in $build/hosts (make hosts)"; status=1; continue; }
      fi
      # The hosts of scripts/hosts.sh start pd from a shell script: memcheck follows the exec.
      hostarg=""
      [ -z "$host" ] || hostarg="--host $host"
      # shellcheck disable=SC2086
      shards "$step" "$build/tests/validator/validator" \
        "BRISOLDE_VALIDATOR_TIMEOUT=900 BRISOLDE_VALIDATOR_PROFILE=${MEMCHECK_PROFILE:-soak}" $hostarg \
        --wrapper "valgrind --tool=memcheck --error-exitcode=86 --leak-check=no --quiet --trace-children=yes"
      ;;
    *) echo "soak.sh: unknown step $step"; exit 2 ;;
  esac
done
exit $status
