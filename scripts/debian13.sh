# Sourced by hosts.sh, headers.sh and cross/lib.sh: packages of a Debian release
# (Debian 13 unless named) through an apt configuration of their own, kept in
# a folder, so that the system's sources and state stay as they are.
#   apt13 <folder> <architecture> <apt-get arguments...>
#   aptsuite <suite> <folder> <architecture> <apt-get arguments...>
#   deb_unpack <suite> <apt folder> <architecture> <root> <package...>
#       downloads the packages into <root>/../deb and unpacks them into <root>
#       (their log in <root>/../download.log, shown when that fails)
aptsuite() {
  _apt_suite=$1 _apt13=$2 _apt13_arch=$3
  shift 3
  mkdir -p "$_apt13/lists/partial" "$_apt13/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${DEBIAN13_MIRROR:-http://deb.debian.org/debian} $_apt_suite main" >"$_apt13/sources.list"
  apt-get -o Dir::Etc::SourceList="$_apt13/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$_apt13/lists" -o Dir::Cache="$_apt13/cache" -o Dir::State::status=/dev/null \
    -o APT::Architecture="$_apt13_arch" -o APT::Architectures="$_apt13_arch" -o APT::Sandbox::User=root "$@"
}
apt13() { aptsuite trixie "$@"; }

deb_unpack() {
  _du_suite=$1 _du_apt=$2 _du_arch=$3 _du_root=$4
  shift 4
  _du_top=$(dirname "$_du_root")
  mkdir -p "$_du_top/deb"
  aptsuite "$_du_suite" "$_du_apt" "$_du_arch" update -qq >"$_du_top/download.log" 2>&1 &&
    (cd "$_du_top/deb" && aptsuite "$_du_suite" "$_du_apt" "$_du_arch" download -q "$@" >>"$_du_top/download.log" 2>&1) ||
    { cat "$_du_top/download.log"; return 1; }
  for _du_d in "$_du_top"/deb/*.deb; do dpkg -x "$_du_d" "$_du_root" || return 1; done
}
