#!/usr/bin/env python3
"""Keeps a set of the installed font families in step with fontpulse.

Starts fontpulse, reads its lines, and re-reads the set with fontconfig's fc-list (Debian's
package fontconfig) each time it says the fonts changed, printing what did. If fontpulse ends, it
is started again a second later; if the first one cannot be started or ends before its start-up
line, it cannot start here, and this says so and stops with status 1. FONTPULSE_BINARY names the
binary to run (default: fontpulse on PATH), as for the npm package.
"""
import json
import os
import subprocess
import sys
import time

FONTPULSE = os.environ.get("FONTPULSE_BINARY") or "fontpulse"


def font_families():
    """The family names fc-list reports now, or None when it cannot be run."""
    try:
        listed = subprocess.run(["fc-list", "--format=%{family}\\n"], capture_output=True,
                                encoding="utf-8", errors="replace", check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"fc-list failed: {error}")
        return None
    # fc-list joins the names of a font that has several with commas.
    return {name for line in listed.stdout.splitlines() for name in line.split(",") if name}


def print_changes(old, new):
    for name in sorted(new - old):
        print(f"added: {name}")
    for name in sorted(old - new):
        print(f"removed: {name}")


def watch():
    """Runs fontpulse for as long as this runs; returns 1 if the first one could not start."""
    families = None
    started = False  # whether a monitor has ever written its start-up line
    while True:
        try:
            monitor = subprocess.Popen([FONTPULSE], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, encoding="utf-8")
        except OSError as error:
            if not started:
                print(f"cannot start {FONTPULSE}: {error}", file=sys.stderr)
                return 1
            print(f"cannot start {FONTPULSE}: {error}; retrying in 1 s")
            time.sleep(1)
            continue
        with monitor:
            for line in monitor.stdout:
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                if event.get("type") == "fonts-changed":
                    print(f"fonts changed at {event.get('changedAt')}")
                elif event.get("type") == "ready":
                    started = True
                else:
                    continue
                # At "ready" after a restart this catches up with what changed in between.
                fresh = font_families()
                if fresh is None:
                    continue
                if families is None:
                    print(f"ready, font families: {len(fresh)}")
                else:
                    print_changes(families, fresh)
                families = fresh
        status = monitor.returncode
        ended = f"signal {-status}" if status < 0 else f"status {status}"
        if not started:
            print(f"fontpulse ended before it was ready ({ended}): it cannot start here",
                  file=sys.stderr)
            return 1
        print(f"fontpulse ended ({ended}); restarting in 1 s")
        time.sleep(1)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    try:
        sys.exit(watch())
    except KeyboardInterrupt:
        sys.exit(130)
