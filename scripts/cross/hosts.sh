# shellcheck shell=sh
# The Pd hosts of the other platforms, each fetched or built once under
# $CROSS/host-<host> (Pd64 of Linux: $CROSS/host64-<arch>), with a script
# `pd` that runs it here and one that runs any program of its platform as it
# does (`run` for Linux, `wine` for Windows).
#
#   cmd_host <host...>     Debian's Pd of i386, arm64, armhf; Pd and Pd64 for Windows
#   cmd_host64 <arch...>   Debian 13's Pd64 of i386, arm64, armhf
cross_use toolchains

# The scripts of a Linux host unpacked into <dir>/root: run, any program of
# the architecture with those libraries, through its loader, under the
# emulator where the processor cannot run it; pd, the host, with -nrt (no
# real-time helper process, which the emulator could not start).
linux_host_scripts() {  # <dir> <arch> <library path> <loader> <pd> <whose> <what> <label>
  local emu
  emu=$(emulator_of "$2")
  {
    echo "#!/bin/sh"
    echo "# A program for $2 with $6 libraries from $1/root."
    if [ -n "$emu" ]; then
      echo "exec $emu -L \"$1/root\" -E LD_LIBRARY_PATH=\"$3\" \"\$@\""
    else
      echo "exec \"$4\" --library-path \"$3\" \"\$@\""
    fi
  } >"$1/run"
  {
    echo "#!/bin/sh"
    echo "# $6 $7 for $2, from $1/root."
    echo "exec \"$1/run\" \"$5\" -nrt \"\$@\""
  } >"$1/pd"
  chmod +x "$1/run" "$1/pd"
  "$1/pd" -version 2>&1 | head -1 | sed "s/^/cross: $2 $8: /"
}

# Debian's Pd of another architecture and the libraries it needs, unpacked
# into a folder of its own (the x86-64 host stays as it is).
cmd_host() {
  local a dir tr r d
  for a in "$@"; do
    case "$a" in windows-*) windows_host "$a"; continue ;; esac
    dir="$CROSS/host-$a"
    [ -n "$(emulator_of "$a")" ] && apt_install qemu-user
    if [ ! -e "$dir/root/usr/bin/puredata" ]; then
      enable_arch "$a"
      rm -rf "$dir"
      mkdir -p "$dir/deb" "$dir/root"
      echo "cross: unpacking Debian's Pd for $a into $dir"
      # puredata-core and what it links against (jackd2 chosen of the two jacks).
      (cd "$dir/deb" && apt-get download -q \
        "puredata-core:$a" "libc6:$a" "libgcc-s1:$a" "libstdc++6:$a" "libasound2:$a" "libjack-jackd2-0:$a" \
        "libdb5.3:$a" "libopus0:$a" "libportaudio2:$a" "libsamplerate0:$a" >/dev/null 2>"$dir/download.log") ||
        { cat "$dir/download.log"; exit 1; }
      for d in "$dir"/deb/*.deb; do dpkg -x "$d" "$dir/root"; done
    fi
    tr=$(triplet_of "$a")
    r="$dir/root"
    linux_host_scripts "$dir" "$a" "$r/lib/$tr:$r/usr/lib/$tr" "$r/lib/$tr/$(loader_of "$a")" "$r/usr/bin/puredata" \
      "Debian's" Pd host
  done
}

# Debian 13's Pd64 (0.55) of another architecture with Debian 13's libraries
# for it, unpacked through an apt configuration of its own (the system's
# sources and state stay as they are).
cmd_host64() {
  local a dir tr r
  for a in "$@"; do
    dir="$CROSS/host64-$a"
    [ -n "$(emulator_of "$a")" ] && apt_install qemu-user
    if [ ! -e "$dir/root/usr/lib/puredata/bin/pd64" ]; then
      rm -rf "$dir"
      mkdir -p "$dir/root"
      echo "cross: unpacking Debian 13's Pd64 for $a into $dir"
      deb_unpack trixie "$CROSS/apt-trixie-$a" "$a" "$dir/root" puredata64-core libc6 libgcc-s1 libstdc++6 \
        libasound2t64 libjack-jackd2-0 libdb5.3t64 libopus0 libportaudio2 libsamplerate0 || exit 1
      # The packages put everything under /usr; the loader is named under /lib.
      [ -e "$dir/root/lib" ] || ln -s usr/lib "$dir/root/lib"
    fi
    tr=$(triplet_of "$a")
    r="$dir/root"
    linux_host_scripts "$dir" "$a" "$r/usr/lib/$tr" "$r/usr/lib/$tr/$(loader_of "$a")" "$r/usr/lib/puredata/bin/pd64" \
      "Debian 13's" Pd64 "Pd64 host"
  done
}

# Pd for Windows, built from its release source with mingw-w64 as its
# INSTALL.txt describes for cross builds (no GUI, no installer), once; and
# scripts that run it and other Windows programs under Wine, headless, in a
# Wine prefix of the build folder. pd.com is the console program; the paths
# it is given stay Unix paths, which Wine reads on its drive Z: (the root).
windows_host() {
  local t a triple loader dir pdsrc prefix floats pdexe
  cmd_deps "$(target_of "$1")" "host-$1"
  t="$1"
  a=${t#windows-}
  floats="" pdexe=pd
  case "$a" in
    amd64) triple=x86_64-w64-mingw32; loader=/usr/lib/wine/wine64 ;;
    # Pd64: its configure names the host pd64 (pd64.com, pd64.dll).
    amd64-64) triple=x86_64-w64-mingw32; loader=/usr/lib/wine/wine64; floats=--with-floatsize=64; pdexe=pd64 ;;
    i386) triple=i686-w64-mingw32; loader=/usr/lib/wine/wine ;;
    *) echo "cross: unknown host $t" >&2; exit 2 ;;
  esac
  dir="$CROSS/host-$t"
  pdsrc="$dir/$PD_WINDOWS_NAME/src"
  if [ ! -e "$pdsrc/$pdexe.com" ] || [ ! -e "$pdsrc/libwinpthread-1.dll" ]; then
    if [ -z "$PD_WINDOWS_SOURCE" ]; then
      pd_source "$BUILD/hosts/downloads" || { echo "cross: $PD_SOURCE_MISSING: $PD_SOURCE_HOWTO"; exit 1; }
      PD_WINDOWS_SOURCE=$PD_SOURCE
    fi
    [ -e "$PD_WINDOWS_SOURCE" ] || { echo "cross: $PD_WINDOWS_SOURCE missing (set PD_WINDOWS_SOURCE)"; exit 1; }
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "cross: building Pd for Windows $a from $(basename "$PD_WINDOWS_SOURCE") in $dir (once)"
    tar xzf "$PD_WINDOWS_SOURCE" -C "$dir"
    # (No JACK: the build machine's JACK headers, where installed, are Linux's.)
    # shellcheck disable=SC2086
    (cd "$pdsrc/.." && ./autogen.sh && ./configure --host="$triple" --disable-asio --disable-portmidi --disable-jack $floats &&
      make -j "$JOBS" -C portaudio && make -j "$JOBS" -C src) >"$dir/build.log" 2>&1 ||
      { tail -40 "$dir/build.log"; exit 1; }
    # pd.dll takes its threads from mingw's DLL, which Windows finds beside it.
    cp "$("$triple-gcc" -print-file-name=libwinpthread-1.dll)" "$pdsrc/"
  fi
  prefix="$CROSS/wine"
  if [ ! -e "$prefix/.brisolde" ]; then
    echo "cross: making the Wine prefix $prefix (once)"
    rm -rf "$prefix"
    # No display: Wine's first start runs without windows; no sound driver,
    # so that nothing probes ALSA and writes to the console.
    (export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="" &&
      /usr/lib/wine/wine64 wineboot --init &&
      /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d '' /f &&
      /usr/lib/wine/wineserver -w) >"$CROSS/wine.log" 2>&1 </dev/null || { cat "$CROSS/wine.log"; exit 1; }
    touch "$prefix/.brisolde"
  fi
  wine_hold "$prefix"
  {
    echo "#!/bin/sh"
    echo "# Runs a Windows program ($a) under Wine, headless, in the prefix $prefix."
    echo "export WINEPREFIX=\"$prefix\" WINEDEBUG=-all"
    echo "unset DISPLAY WAYLAND_DISPLAY"
    echo "exec $loader \"\$@\""
  } >"$dir/wine"
  {
    echo "#!/bin/sh"
    echo "# Pd for Windows $a, from $pdsrc, under Wine."
    echo "exec \"$dir/wine\" \"$pdsrc/$pdexe.com\" \"\$@\""
  } >"$dir/pd"
  chmod +x "$dir/wine" "$dir/pd"
  # (Its -version says nothing on a console.) A patch that prints a line.
  printf '#N canvas 0 0 300 200 12;\n#X obj 10 10 loadbang;\n#X obj 10 40 print %s;\n#X connect 0 0 1 0;\n' \
    "$t" >"$dir/hello.pd"
  if "$dir/pd" -nogui -nosound -batch -stderr -noprefs -open "$dir/hello.pd" -send "pd quit" 2>&1 </dev/null | tr -d '\r' |
    grep -qx "$t: bang"; then
    echo "cross: $t host: Pd ${PD_WINDOWS_NAME#pure-data-} ($triple) under $($loader --version)"
  else
    echo "cross: FAIL the $t host does not run"; exit 1
  fi
}

# Wine's server ends a few seconds after its last program, and a program that
# starts just then loses it ("wine client error:0: recvmsg: Connection reset
# by peer"): one server is kept up for the prefix until the job ends. Its
# first program starts Wine's services, which live as long as the server and
# keep that program's output open: here it is a program with no output, so
# that no pipe a later run reads through stays open behind it.
WINE_HELD=""
wine_hold() {  # <prefix>
  [ -n "$WINE_HELD" ] && return
  WINE_HELD="$1"
  (export WINEPREFIX="$1" WINEDEBUG=-all && unset DISPLAY WAYLAND_DISPLAY &&
    /usr/lib/wine/wineserver -p && /usr/lib/wine/wine64 cmd /c exit) </dev/null >/dev/null 2>&1 || true
  trap 'WINEPREFIX="$WINE_HELD" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
}
