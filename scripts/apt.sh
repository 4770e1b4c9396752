# shellcheck shell=sh
# Sourced by the scripts that install what they need: have_pkg <package>, and
# apt_install <package...>, which installs those missing with apt-get (through
# sudo when not root), reading the package lists once per run. Messages start
# with $APT_TAG (the script's name).
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

apt_install() {
  _apt_need=""
  for _apt_p in "$@"; do have_pkg "$_apt_p" || _apt_need="$_apt_need $_apt_p"; done
  [ -z "$_apt_need" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "${APT_TAG:-brisolde}: missing:$_apt_need (install them with your package manager)" >&2
    exit 1
  fi
  echo "${APT_TAG:-brisolde}: installing$_apt_need"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "${APT_UPDATED:-}" ]; then
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    APT_UPDATED=1
  fi
  # shellcheck disable=SC2086
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $_apt_need
}
