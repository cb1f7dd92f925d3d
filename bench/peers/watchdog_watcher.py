#!/usr/bin/python3
"""A peer of the monitor, as a Python application would watch fonts: python3-watchdog's observer,
recursive, on the directories given, a line printed for every event it delivers.

    watchdog_watcher.py DIR...

It prints "ready" once the observer runs, and stops on SIGTERM."""
import os
import signal
import sys

from watchdog.events import FileSystemEventHandler
from watchdog.observers import Observer


class Printer(FileSystemEventHandler):
    def on_any_event(self, event):
        sys.stdout.write("%s %s\n" % (event.event_type, event.src_path))
        sys.stdout.flush()


def main():
    observer = Observer()
    for path in sys.argv[1:]:
        if os.path.isdir(path):
            observer.schedule(Printer(), path, recursive=True)
    observer.start()
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    observer.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
