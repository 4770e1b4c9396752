# Sourced by hosts.sh and cross.sh: Debian 13's packages through an apt
# configuration of their own, kept in a folder, so that the system's sources
# and state stay as they are.
#   apt13 <folder> <architecture> <apt-get arguments...>
apt13() {
  _apt13=$1 _apt13_arch=$2
  shift 2
  mkdir -p "$_apt13/lists/partial" "$_apt13/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${DEBIAN13_MIRROR:-http://deb.debian.org/debian} trixie main" >"$_apt13/sources.list"
  apt-get -o Dir::Etc::SourceList="$_apt13/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$_apt13/lists" -o Dir::Cache="$_apt13/cache" -o Dir::State::status=/dev/null \
    -o APT::Architecture="$_apt13_arch" -o APT::Architectures="$_apt13_arch" -o APT::Sandbox::User=root "$@"
}
