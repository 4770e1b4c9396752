#!/bin/sh
# scripts/hosts.sh names the system's Pd by the version it reports, lists
# every other host it is not, and refuses a host that reports another
# version than its name: with stand-ins for Pd that only say their version.
#
#   check_host_names.sh <source dir> <scratch dir>
set -u
src=$(cd "$1" && pwd); tmp=$2
rm -rf "$tmp"
mkdir -p "$tmp"
tmp=$(cd "$tmp" && pwd)
status=0
fail() { echo "FAIL $*"; status=1; }

# A Pd that prints its version for -version, as Debian's do; and one that
# prints none (a build without a compile date), answering only the file
# format check of "pd version 99" as every Pd does.
fake() {  # <file> <version> <says -version>
  if [ "$3" = yes ]; then
    printf '#!/bin/sh\ncase "$*" in *-version*) echo "Pd-%s (\\"\\") compiled for Debian"; exit 0 ;; esac\n' "$2" >"$1"
  else
    printf '#!/bin/sh\ncase "$*" in *"pd version 99"*) echo "warning: file format (99) newer than this version (%s) of Pd" >&2 ;; esac\n' \
      "${2%.*}" >"$1"
  fi
  chmod +x "$1"
}

hosts() { env PD="$1" BUILD="$tmp/build" sh "$src/scripts/hosts.sh" "$2"; }
for row in "0.53.1 yes 0.53|0.53 0.55 0.55-64 0.56" "0.54.1 yes 0.54|0.54 0.55 0.55-64 0.56" \
           "0.55.2 yes 0.55|0.55 0.55-64 0.56" "0.56.5 no 0.56|0.56 0.55 0.55-64" "0.57.0 no 0.57|0.57 0.55 0.55-64 0.56"; do
  set -- ${row%%|*}
  fake "$tmp/pd-$1" "$1" "$2"
  got=$(hosts "$tmp/pd-$1" system)
  [ "$got" = "$3" ] || fail "a system Pd $1 is named \"$got\", not $3"
  got=$(hosts "$tmp/pd-$1" list)
  [ "$got" = "${row#*|}" ] || fail "with a system Pd $1 the hosts are \"$got\", not ${row#*|}"
done

# The system's host is made from the system's Pd; a host whose Pd reports
# another version than its name is refused.
fake "$tmp/pd-0.55.2" 0.55.2 yes
out=$(hosts "$tmp/pd-0.55.2" list >/dev/null && env PD="$tmp/pd-0.55.2" BUILD="$tmp/build" sh "$src/scripts/hosts.sh" get 0.55 2>&1) ||
  fail "the system's 0.55 host was not made: $out"
grep -q "pd-0.55.2" "$tmp/build/hosts/0.55/pd" 2>/dev/null || fail "the 0.55 host does not run the system's Pd"
[ ! -e "$tmp/build/hosts/0.55/root" ] || fail "Debian 13's 0.55 was unpacked beside a system Pd 0.55"
# A built 0.56 that is not 0.56.
mkdir -p "$tmp/build/hosts/0.56/src/bin"
fake "$tmp/build/hosts/0.56/src/bin/pd" 0.53.1 yes
out=$(env PD="$tmp/pd-0.55.2" BUILD="$tmp/build" sh "$src/scripts/hosts.sh" get 0.56 2>&1) &&
  fail "a 0.56 host that reports 0.53 was taken: $out"
case "$out" in *"reports version 0.53, not 0.56"*) ;; *) fail "the 0.56 host that reports 0.53: \"$out\"" ;; esac
[ $status -eq 0 ] && echo "the system's Pd is named by its version; the other hosts are those it is not"
exit $status
