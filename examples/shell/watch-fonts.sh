#!/bin/sh
# Keeps a list of the installed font families in step with fontpulse: starts it, reads its lines,
# and re-reads the list with fontconfig's fc-list (Debian's package fontconfig) each time it says
# the fonts changed, printing what did. If fontpulse ends, it is started again a second later; if
# the first one ends before its start-up line, it could not start, and this says so and stops with
# status 1. FONTPULSE_BINARY names the binary to run (default: fontpulse on PATH), as for the npm
# package.
set -u
fontpulse=${FONTPULSE_BINARY:-fontpulse}

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# One family name per line, sorted: fc-list joins the names of a font that has several with commas.
families() {
  fc-list --format='%{family}\n' | tr ',' '\n' | grep -v '^$' | LC_ALL=C sort -u
}

# Reads the list again and prints what changed since the last time; the first time, how many.
reload() {
  families >"$work/new" || return
  if [ -f "$work/old" ]; then
    LC_ALL=C comm -13 "$work/old" "$work/new" | sed 's/^/added: /'
    LC_ALL=C comm -23 "$work/old" "$work/new" | sed 's/^/removed: /'
  else
    echo "ready, font families: $(wc -l <"$work/new" | tr -d ' ')"
  fi
  mv "$work/new" "$work/old"
}

started=false # whether a monitor has ever written its start-up line
while :; do
  # fontpulse writes into a named pipe that this shell reads itself, not into a pipeline whose
  # loop would run in a subshell of its own: when this shell ends, the pipe's only reader is gone
  # and fontpulse ends with it.
  mkfifo "$work/pipe" || exit 1
  "$fontpulse" </dev/null >"$work/pipe" &
  exec 3<"$work/pipe"
  rm -f "$work/pipe"
  while IFS= read -r line <&3; do
    case $line in
      *'"type":"ready"'*)
        # After a restart this catches up with whatever changed while fontpulse was not running.
        started=true
        reload
        ;;
      *'"type":"fonts-changed"'*)
        at=${line#*'"changedAt":"'}
        echo "fonts changed at ${at%%'"'*}"
        reload
        ;;
    esac
  done
  exec 3<&-
  # Its status is reported here; without the redirection the shell would also announce a monitor
  # killed by a signal ("Killed") on its own standard error.
  wait $! 2>/dev/null
  status=$?
  if [ "$started" = false ]; then
    echo "fontpulse ended before it was ready (status $status): it cannot start here" >&2
    exit 1
  fi
  echo "fontpulse ended (status $status); restarting in 1 s"
  sleep 1
done
