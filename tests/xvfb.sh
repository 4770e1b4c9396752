# Sourced by the tests that drive Pd's GUI: a virtual X display of their own.
#   start_xvfb <work dir> <width>x<height> <caller's name>
# starts Xvfb (it picks a free display number and writes it to fd 3 once it
# is listening), sets $display to it, stops it when the caller exits, and
# exits with 2 when it does not start.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp -noreset 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT INT TERM
  _xvfb_wait=0
  while [ ! -s "$1/display" ]; do
    _xvfb_wait=$((_xvfb_wait + 1))
    if [ $_xvfb_wait -gt 300 ] || ! kill -0 $xvfb 2>/dev/null; then
      echo "$3: Xvfb did not start" >&2; cat "$1/xvfb.log" >&2; exit 2
    fi
    sleep 0.1
  done
  display=:$(tr -dc 0-9 <"$1/display")
}
