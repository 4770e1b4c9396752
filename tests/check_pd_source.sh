#!/bin/sh
# How scripts/pdsource.sh finds Pd's release source, and what becomes of a
# host without it, in a scratch folder that has no shared copy beside it and
# never reaches the network (file:// addresses only).
#
#   check_pd_source.sh <source dir> <scratch dir> <host test program>
#       the ways that need no release tarball; and a host marked unavailable
#       by hosts.sh, whose tests exit with 77 (skipped) and say why
#   check_pd_source.sh --download <source dir> <scratch dir>
#       the download (curl's, for file://) refused when it fails or has other
#       bytes, and taken, kept and checked again from a copy of the real
#       tarball (exits with 77, skipped, without curl or without that copy)
set -u
download=0
if [ "$1" = --download ]; then download=1; shift; fi
src=$(cd "$1" && pwd); tmp=$2; prog=${3:-}
rm -rf "$tmp"
mkdir -p "$tmp"
tmp=$(cd "$tmp" && pwd)
# Git looks no higher than the scratch folder (which may lie in a checkout).
GIT_CEILING_DIRECTORIES=$tmp
export GIT_CEILING_DIRECTORIES
status=0
fail() { echo "FAIL $*"; status=1; }

# A checkout of its own: the scripts, no repository, nothing beside it.
mkdir -p "$tmp/top/checkout/scripts"
cp "$src/scripts/"*.sh "$tmp/top/checkout/scripts/"
resolve() {  # <variables...>: runs pd_source <tmp>/cache in a shell of its own; prints PD_SOURCE or the reason
  env -u PD_SOURCE -u PD_RELEASE_URL -u BRISOLDE_DOWNLOAD "$@" ROOT="$tmp/top/checkout" sh -c '
    . "$ROOT/scripts/pdsource.sh"
    if pd_source "'"$tmp"'/cache"; then echo "found $PD_SOURCE"; else echo "missing $PD_SOURCE_MISSING | $PD_SOURCE_HOWTO"; fi'
}
expect() {  # <what> <output> <pattern>
  # shellcheck disable=SC2254 # the pattern is a glob
  case "$2" in $3) ;; *) fail "$1: got \"$2\", want $3" ;; esac
}

if [ $download -eq 1 ]; then
  if ! command -v curl >/dev/null 2>&1; then
    echo "no curl here (the file:// addresses of this test need it): the download checks are skipped"
    exit 77
  fi
  # A download that cannot be had fails at once, and keeps nothing.
  out=$(resolve PD_RELEASE_URL="file://$tmp/nothing.tar.gz")
  expect "an unreachable address" "$out" "missing the download of file://$tmp/nothing.tar.gz failed*"
  ls "$tmp/cache/"*.tar.gz* >/dev/null 2>&1 && fail "a failed download left a file"
  # Other bytes are refused, whatever the address gave.
  echo "not Pd" >"$tmp/other.tar.gz"
  out=$(resolve PD_RELEASE_URL="file://$tmp/other.tar.gz")
  expect "other bytes" "$out" "missing *has SHA-256 $(sha256sum "$tmp/other.tar.gz" | cut -d' ' -f1), not 9071538a*: refused*"
  ls "$tmp/cache/"*.tar.gz* >/dev/null 2>&1 && fail "a refused download was kept"
  # The real tarball, found as the repository's own scripts find it.
  real=$(ROOT="$src" sh -c '. "$ROOT/scripts/pdsource.sh"; BRISOLDE_DOWNLOAD=0; pd_source /nonexistent &&
    [ "$(pd_sha256 "$PD_SOURCE")" = "$PD_RELEASE_SHA256" ] && echo "$PD_SOURCE"')
  if [ -z "$real" ]; then
    [ $status -eq 0 ] || exit 1
    echo "failed and refused downloads checked; no copy of Pd's release source here: the accepted one is not (skipped)"
    exit 77
  fi
  cp "$real" "$tmp/served.tar.gz"
  out=$(resolve PD_RELEASE_URL="file://$tmp/served.tar.gz")
  expect "a download with the pinned checksum" "$out" "found $tmp/cache/pure-data-0.56-5.tar.gz"
  cmp -s "$real" "$tmp/cache/pure-data-0.56-5.tar.gz" || fail "the download is not the file served"
  [ ! -e "$tmp/cache/pure-data-0.56-5.tar.gz.part" ] || fail "the partial download was left behind"
  out=$(resolve BRISOLDE_DOWNLOAD=0)
  expect "the kept download, downloads off" "$out" "found $tmp/cache/pure-data-0.56-5.tar.gz"
  # A kept file whose bytes changed is not taken, and a download of other bytes is refused.
  printf x >>"$tmp/cache/pure-data-0.56-5.tar.gz"
  out=$(resolve BRISOLDE_DOWNLOAD=0)
  expect "a kept download with other bytes" "$out" "missing no pure-data-0.56-5.tar.gz here*"
  cp "$tmp/cache/pure-data-0.56-5.tar.gz" "$tmp/served.tar.gz"
  out=$(resolve PD_RELEASE_URL="file://$tmp/served.tar.gz")
  expect "a download of other bytes" "$out" "missing *has SHA-256 * not 9071538a*: refused*"
  [ ! -e "$tmp/cache/pure-data-0.56-5.tar.gz" ] && [ ! -e "$tmp/cache/pure-data-0.56-5.tar.gz.part" ] ||
    fail "a refused download was kept"
  # What is unpacked is the release: its top folder and its header.
  cp "$real" "$tmp/served.tar.gz"
  resolve PD_RELEASE_URL="file://$tmp/served.tar.gz" >/dev/null
  tar xzf "$tmp/cache/pure-data-0.56-5.tar.gz" -C "$tmp" pure-data-0.56-5/src/m_pd.h ||
    fail "no pure-data-0.56-5/src/m_pd.h in the download"
  grep -q "define PD_MINOR_VERSION 56" "$tmp/pure-data-0.56-5/src/m_pd.h" 2>/dev/null || fail "the download is not Pd 0.56"
  [ $status -eq 0 ] && echo "the download is checked, kept, and refused with other bytes"
  exit $status
fi

# Nothing anywhere, downloads off: missing, and the line says what helps.
out=$(resolve BRISOLDE_DOWNLOAD=0)
expect "nothing, downloads off" "$out" "missing no pure-data-0.56-5.tar.gz here and downloads are off*PD_SOURCE=*BRISOLDE_DOWNLOAD*"
echo "not Pd" >"$tmp/other.tar.gz"
# PD_SOURCE is taken as it is; one that is not there is missing.
out=$(resolve PD_SOURCE="$tmp/other.tar.gz" BRISOLDE_DOWNLOAD=0)
expect "PD_SOURCE" "$out" "found $tmp/other.tar.gz"
out=$(resolve PD_SOURCE="$tmp/nothing.tar.gz")
expect "PD_SOURCE not there" "$out" "missing PD_SOURCE=$tmp/nothing.tar.gz is no file*"
# The shared copy beside the checkout comes before any download.
mkdir -p "$tmp/top/shared/hosts"
echo "shared" >"$tmp/top/shared/hosts/pure-data-0.56-5.tar.gz"
out=$(resolve PD_RELEASE_URL="file://$tmp/other.tar.gz")
expect "the shared copy" "$out" "found $tmp/top/shared/hosts/pure-data-0.56-5.tar.gz"
rm -rf "$tmp/top/shared"
# A worktree finds the shared copy beside its main checkout.
if command -v git >/dev/null 2>&1; then
  mkdir -p "$tmp/w/main" "$tmp/w/shared/hosts" "$tmp/w/trees"
  echo "shared" >"$tmp/w/shared/hosts/pure-data-0.56-5.tar.gz"
  (cd "$tmp/w/main" && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m t &&
    git worktree add -q "$tmp/w/trees/t" -b t) || fail "no worktree made"
  mkdir -p "$tmp/w/trees/t/scripts"
  cp "$src/scripts/"*.sh "$tmp/w/trees/t/scripts/"
  out=$(env -u PD_SOURCE BRISOLDE_DOWNLOAD=0 ROOT="$tmp/w/trees/t" sh -c '
    . "$ROOT/scripts/pdsource.sh"; pd_source "$ROOT/cache" && echo "found $PD_SOURCE"')
  expect "a worktree" "$out" "found $tmp/w/shared/hosts/pure-data-0.56-5.tar.gz"
fi

# hosts.sh marks the host unavailable, in one line, and goes on; a PD_SOURCE
# that is not there stops it.
out=$(env -u PD_SOURCE BUILD="$tmp/build" BRISOLDE_DOWNLOAD=0 sh "$tmp/top/checkout/scripts/hosts.sh" get 0.56 2>&1)
[ $? -eq 0 ] || fail "hosts.sh get 0.56 without the source failed: $out"
expect "hosts.sh without the source" "$out" "hosts: host 0.56 skipped: no pure-data-0.56-5.tar.gz here*PD_SOURCE=*"
[ "$(echo "$out" | wc -l)" -eq 1 ] || fail "hosts.sh said more than one line: $out"
[ -f "$tmp/build/hosts/0.56/unavailable" ] && [ ! -e "$tmp/build/hosts/0.56/pd" ] || fail "0.56 not marked unavailable"
out=$(BUILD="$tmp/build2" PD_SOURCE="$tmp/nothing.tar.gz" sh "$tmp/top/checkout/scripts/hosts.sh" get 0.56 2>&1) &&
  fail "hosts.sh took a PD_SOURCE that is not there"

# The tests of that host skip (77) with the line; the same test runs where the host is there.
if [ -n "$prog" ]; then
  out=$("$prog" --host "$tmp/build/hosts/0.56" --gtest_filter=Harness.HostNames 2>&1)
  st=$?
  [ $st -eq 77 ] || fail "a test of the unavailable host exited with $st, not 77: $out"
  [ "$out" = "$(cat "$tmp/build/hosts/0.56/unavailable")" ] || fail "the skipped test said \"$out\""
  mkdir -p "$tmp/build/hosts/0.53"
  "$prog" --host "$tmp/build/hosts/0.53" --gtest_filter=Harness.HostNames >/dev/null 2>&1 ||
    fail "a test of a host that is there did not run"
fi
[ $status -eq 0 ] && echo "the release source is found, refused or missing as it should be; a host without it skips"
exit $status
