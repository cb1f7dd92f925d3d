#!/bin/sh
# Makes the private Wine prefix of a test run, with a wineserver kept for the whole run, or stops
# that server and removes everything the run made, or prints the environment that every Wine
# process of the run must have (a process without it would not find the prefix's server).
# Usage: wine_prefix.sh setup|cleanup RUN_DIR WINE WINESERVER
#        wine_prefix.sh environment RUN_DIR
set -eu
usage="usage: $0 setup|cleanup RUN_DIR WINE WINESERVER, or $0 environment RUN_DIR"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
action=$1 run=$2
case "$run" in
  *[[:space:]]*) echo "$0: $run: a run directory's name may not hold spaces" >&2; exit 2 ;;
esac
# No display: the prefix runs headless. No TMPDIR either: Debian's Wine looks for the server's
# directory in it, and Debian 13's aborts at start when it is set. tests/windows/CMakeLists.txt
# gives the tests the same list.
environment="PATH=/usr/bin:/bin LANG=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$run/prefix HOME=$run/home
XDG_RUNTIME_DIR=$run/runtime XDG_CACHE_HOME=$run/home/.cache"
if [ "$action" = environment ]; then
  printf '%s\n' $environment
  exit 0
fi
[ $# -eq 4 ] || { echo "$usage" >&2; exit 2; }
wine=$3 server=$4
# shellcheck disable=SC2086
export $environment
unset DISPLAY WAYLAND_DISPLAY TMPDIR

# Stops the run's server, which ends every Wine process of the prefix with it, and removes the
# run's directory and the server's own in /tmp: Debian's Wine names that one in the prefix's file
# "wineserver" (/tmp/wine-XXXXXX), Wine elsewhere after the prefix's device and inode
# (/tmp/.wine-UID/server-DEV-INODE).
remove_run() {
  if [ -d "$WINEPREFIX" ]; then
    "$server" -k 2>/dev/null || true
    "$server" -w 2>/dev/null || true
    named=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    case "$named" in
      wine-??????) rm -rf "/tmp/$named" ;;
    esac
    set -- $(stat -c '%d %i' "$WINEPREFIX")
    rm -rf "$(printf '/tmp/.wine-%s/server-%x-%x' "$(id -u)" "$1" "$2")"
    rmdir "/tmp/.wine-$(id -u)" 2>/dev/null || true
  fi
  rm -rf "$run"
}

case "$action" in
  setup)
    remove_run  # whatever an interrupted run left
    mkdir -p "$run/home" "$run/runtime"
    chmod 700 "$run/runtime"
    # What Wine prints while it makes a prefix is no concern of the tests; it is kept for when
    # making it fails.
    if ! "$wine" wineboot --init >"$run/wineboot.log" 2>&1; then
      cat "$run/wineboot.log" >&2
      exit 1
    fi
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
    # A window opens headless only on a server started after the value was set. The server, and
    # Wine's services that the first program starts, outlive this script: none of them may hold
    # its output open.
    "$server" -w
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" reg query 'HKCU\Software\Wine\Drivers' </dev/null >/dev/null 2>&1
    echo "Wine prefix ready in $WINEPREFIX ($("$wine" --version))"
    ;;
  cleanup)
    remove_run
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
