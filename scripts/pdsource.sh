# shellcheck shell=sh
# Sourced by hosts.sh, cross/lib.sh and headers.sh: the Pd 0.56-5 release source,
# found one way for all of them.
#
#   pd_source <folder>   sets PD_SOURCE to the release tarball and returns 0;
#                        else returns 1 with the reason in PD_SOURCE_MISSING
#                        and what would help in PD_SOURCE_HOWTO.
#
# In this order: PD_SOURCE when given (a file the caller names, taken as it
# is); ../shared/hosts/pure-data-0.56-5.tar.gz beside the checkout, or beside
# the main checkout of a worktree; a download kept in <folder>; a download
# from the Pd project's release address into <folder>, refused unless its
# SHA-256 is the one pinned here. BRISOLDE_DOWNLOAD=0 turns the download off;
# PD_RELEASE_URL names another address (a mirror, or file:// for a test).
# Needs ROOT, the checkout.

PD_RELEASE=0.56-5
PD_RELEASE_FILE=pure-data-$PD_RELEASE.tar.gz
PD_RELEASE_SHA256=9071538a0b4368a392abe91762eb9b8efb03ee60f96152882275b236eec08200
PD_RELEASE_DEFAULT_URL=https://github.com/pure-data/pure-data/archive/refs/tags/$PD_RELEASE.tar.gz

# The SHA-256 of a file, or nothing.
pd_sha256() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1" | cut -d' ' -f1
  elif command -v shasum >/dev/null 2>&1; then shasum -a 256 "$1" | cut -d' ' -f1
  fi
}

pd_source() {
  _pds_dir=$1
  PD_SOURCE_MISSING=""
  PD_SOURCE_HOWTO="set PD_SOURCE=<$PD_RELEASE_FILE, Pd's $PD_RELEASE source>"
  if [ -n "${PD_SOURCE:-}" ]; then
    case "$PD_SOURCE" in /*) ;; *) PD_SOURCE="$(pwd)/$PD_SOURCE" ;; esac
    [ -f "$PD_SOURCE" ] && return 0
    PD_SOURCE_MISSING="PD_SOURCE=$PD_SOURCE is no file"
    return 1
  fi
  # The shared copy: beside this checkout, or beside the main checkout of a
  # worktree (the folder that holds the repository).
  _pds_common=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  for _pds_base in "$ROOT/.." ${_pds_common:+"$(dirname "$_pds_common")/.."}; do
    if [ -f "$_pds_base/shared/hosts/$PD_RELEASE_FILE" ]; then
      PD_SOURCE=$(cd "$_pds_base/shared/hosts" && pwd)/$PD_RELEASE_FILE
      return 0
    fi
  done
  _pds_file="$_pds_dir/$PD_RELEASE_FILE"
  if [ -f "$_pds_file" ] && [ "$(pd_sha256 "$_pds_file")" = "$PD_RELEASE_SHA256" ]; then
    PD_SOURCE=$_pds_file
    return 0
  fi
  if [ "${BRISOLDE_DOWNLOAD:-1}" = "0" ]; then
    PD_SOURCE_MISSING="no $PD_RELEASE_FILE here and downloads are off (BRISOLDE_DOWNLOAD=0)"
    PD_SOURCE_HOWTO="$PD_SOURCE_HOWTO, or unset BRISOLDE_DOWNLOAD to download it"
    return 1
  fi
  _pds_url=${PD_RELEASE_URL:-$PD_RELEASE_DEFAULT_URL}
  PD_SOURCE_HOWTO="$PD_SOURCE_HOWTO, or run where $_pds_url is reachable"
  mkdir -p "$_pds_dir"
  rm -f "$_pds_file" "$_pds_file.part"
  echo "pd source: downloading $_pds_url" >&2
  # Short timeouts: a machine without the network says so at once.
  if command -v curl >/dev/null 2>&1; then
    curl -fsSL --connect-timeout 10 --max-time 300 -o "$_pds_file.part" "$_pds_url" 2>"$_pds_dir/download.log"
  elif command -v wget >/dev/null 2>&1; then
    wget -q -T 10 -t 1 -O "$_pds_file.part" "$_pds_url" 2>"$_pds_dir/download.log"
  else
    PD_SOURCE_MISSING="no $PD_RELEASE_FILE here, and neither curl nor wget to download it"
    return 1
  fi
  _pds_status=$?
  if [ $_pds_status -ne 0 ]; then
    rm -f "$_pds_file.part"
    PD_SOURCE_MISSING="the download of $_pds_url failed: $(tail -1 "$_pds_dir/download.log" 2>/dev/null)"
    return 1
  fi
  _pds_sum=$(pd_sha256 "$_pds_file.part")
  if [ "$_pds_sum" != "$PD_RELEASE_SHA256" ]; then
    rm -f "$_pds_file.part"
    PD_SOURCE_MISSING="the download of $_pds_url has SHA-256 ${_pds_sum:-(none)}, not $PD_RELEASE_SHA256: refused"
    return 1
  fi
  mv -f "$_pds_file.part" "$_pds_file"
  PD_SOURCE=$_pds_file
  return 0
}
