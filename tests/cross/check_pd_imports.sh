#!/bin/sh
# Every symbol of the host that a module takes is in the list the Windows
# import library of pd.dll is made from; and every name in that list is one
# the host really has. What a module refers to weakly (a function of newer
# hosts, looked up at run time: asked of pd.dll on Windows) is not in the
# list, whichever host it is checked against.
dir="$1"; ext="$2"; def="$3"; pd="$4"
listed=$(mktemp); host=$(mktemp); used=$(mktemp); weak=$(mktemp)
trap 'rm -f "$listed" "$host" "$used" "$weak"' EXIT
sed -n 's/^  *\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$def" | grep -v '^EXPORTS$' | sort -u > "$listed"
nm -D --defined-only "$pd" | awk '{print $3}' | sort -u > "$host"
count=$(ls "$dir"/*"$ext" 2>/dev/null | wc -l)
for m in "$dir"/*"$ext"; do
  [ -e "$m" ] && nm -D --undefined-only "$m" | awk '$1 == "U" {print $2}'
done | sort -u | comm -12 - "$host" > "$used"
for m in "$dir"/*"$ext"; do
  [ -e "$m" ] && nm -D --undefined-only "$m" | awk '$1 == "w" || $1 == "v" {print $2}'
done | sed 's/@.*//' | sort -u > "$weak"
status=0
missing=$(comm -23 "$used" "$listed" | tr '\n' ' ')
if [ -n "$missing" ]; then echo "FAIL the modules take from the host, not in $def: $missing"; status=1; fi
linked=$(comm -12 "$weak" "$listed" | tr '\n' ' ')
if [ -n "$linked" ]; then echo "FAIL looked up at run time, yet in $def (a Windows module would need them to load): $linked"; status=1; fi
unknown=$(comm -23 "$listed" "$host" | tr '\n' ' ')
if [ -n "$unknown" ]; then echo "FAIL $def names what the host does not have: $unknown"; status=1; fi
# Data is marked DATA, functions are not: the import library differs.
kinds=$(nm -D --defined-only "$pd" | awk '{print $3, ($2 == "T" || $2 == "W" || $2 == "i") ? "code" : "data"}')
while read -r name rest; do
  case "$name" in ""|";"*|LIBRARY|EXPORTS) continue ;; esac
  want=code; [ "$rest" = DATA ] && want=data
  have=$(printf '%s\n' "$kinds" | awk -v n="$name" '$1 == n {print $2; exit}')
  if [ -n "$have" ] && [ "$have" != "$want" ]; then echo "FAIL $name is $have in the host, listed as $want"; status=1; fi
done < "$def"
if [ "$count" -eq 0 ]; then echo "FAIL no modules in $dir"; exit 1; fi
if [ ! -s "$used" ]; then echo "FAIL the modules take nothing from the host"; exit 1; fi
[ $status -eq 0 ] && echo "$count modules take $(wc -l < "$used") host symbols, all in $(basename "$def") ($(wc -l < "$listed") names)"
exit $status
