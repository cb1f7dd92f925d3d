"""fontpulse beside the watchers that a Linux user or application developer would otherwise run,
each on the same work in the same run, each with a private fontconfig of its own.

The peers (bench/peers/) are written as fair minimal watchers: a shell script of inotifywait and an
`fc-list` diff, GIO file monitors with a quiet window as desktop settings daemons use, the two
fontconfig pollers, python3-watchdog, and the bare inotify reader, which is the floor. Every peer
writes one line per change that it reports, after a first line once it watches.
"""
import itertools
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = ("fontpulse", "shell", "GIO", "UptoDate", "BringUptoDate", "watchdog", "bare")
# Peers that report a change only after a quiet window or a poll: their push trials are few, and
# they run side by side.
SLOW = ("GIO", "UptoDate", "BringUptoDate")
# The peers that never wake by themselves: no tick to keep clear of.
SILENT = ("GIO", "watchdog", "bare")
# The monitor and the floor of its push figure.
PAIRED = ("fontpulse", "bare")
POLL_INTERVAL_S = 5
# FcInitBringUptoDate looks again only when fontconfig's rescan interval (30 s) has passed.
LONGEST_WAIT_S = {"BringUptoDate": 36}
DEFAULT_WAIT_S = 12
# After a line, a peer is quiet once this passes without another: beyond a poll interval, so
# that the poll line that follows a push line is not taken for the next change's.
QUIET_S = POLL_INTERVAL_S + 1.5
INSTALL_COUNT = 500
INSTALL_RATE = 200
INSTALL_ROUNDS = 5
# The peers that install at once. The monitor's load comes 2.1 s after a burst's end, and the
# pollers' later, at their tick: the watchers that work through every change (`shell` runs fc-list
# for each, `watchdog` handles each event in Python, `GIO` reloads a second after the burst) keep
# cores busy just when the monitor loads, and install in a group of their own. So does `UptoDate`,
# whose reload at its first tick after the burst falls on the monitor's load in some rounds and
# not in others (the monitor's CPU per font in four rounds beside it: 0.84x to 1.65x
# `BringUptoDate`'s; in four without it, 1.21x to 1.27x). `BringUptoDate` reloads 30 s after its
# start, when nothing else in its group works.
INSTALL_GROUPS = (("fontpulse", "BringUptoDate", "bare"), ("UptoDate",),
                  ("shell", "GIO", "watchdog"))
HZ = os.sysconf("SC_CLK_TCK")
# The idle tick of a monitor whose one font directory holds this many families, nothing changing:
# the cost of a tick must not grow with the collection.
TICK_SIZES = (30, 1000, 10000, 30000)
TICK_COPIES = 3

CASES = ("rename-in", "cp", "hard link", "new subdir", "dir created later", "config <dir> edit",
         "new include target", "tmpfs mount", "symlink retarget", "removal",
         "same-second replacement", "no line for fc-cache -f")


class Tools:
    def __init__(self, args):
        self.fontpulse = args.fontpulse
        self.gio = args.gio_watcher
        self.poller = args.fontconfig_poller
        self.bare = args.bare_reader
        self.floor = args.idle_floor
        self.test_font = args.test_font
        self.fonts = None     # distinct families of equal size, made by make_fonts.py
        self.installable = None


def command_of(tools, peer, root):
    """The command line of `peer` for the private fontconfig under `root`."""
    dirs = watched_dirs(root)
    return {
        "fontpulse": [tools.fontpulse],
        "shell": ["/bin/sh", os.path.join(HERE, "peers", "shell_watcher.sh")] + dirs,
        "GIO": [tools.gio],
        "UptoDate": [tools.poller, "uptodate"],
        "BringUptoDate": [tools.poller, "bringuptodate"],
        "watchdog": ["/usr/bin/python3", os.path.join(HERE, "peers", "watchdog_watcher.py")] + dirs,
        "bare": [tools.bare, "--lines", os.path.join(root, "fonts")],
        "floor": [tools.floor],
    }[peer]


def watched_dirs(root):
    """What a user would name to a watcher that is not told by fontconfig: the font directories
    and the configuration directory, of the private configuration or of the stock one."""
    if os.path.exists(os.path.join(root, "conf", "fonts.conf")):
        return [os.path.join(root, "fonts"), os.path.join(root, "later"), os.path.join(root, "conf")]
    return ["/usr/share/fonts", "/usr/local/share/fonts", os.path.join(root, "xdg-data", "fonts"),
            os.path.join(root, "home", ".fonts"), "/etc/fonts",
            os.path.join(root, "xdg-config", "fontconfig")]


def fonts_conf(root, extra_dirs=()):
    dirs = [os.path.join(root, "fonts"), os.path.join(root, "later")] + list(extra_dirs)
    return ('<?xml version="1.0"?>\n<fontconfig>\n%s'
            '  <include ignore_missing="yes">%s</include>\n  <cachedir>%s</cachedir>\n'
            '</fontconfig>\n' % ("".join("  <dir>%s</dir>\n" % d for d in dirs),
                                 os.path.join(root, "conf", "extra.conf"),
                                 os.path.join(root, "cache")))


def make_root(out, label, stock=False):
    """A fresh private root: home and XDG directories and, unless `stock`, conf/fonts.conf with a
    font directory and a cache directory of its own."""
    root = os.path.join(out, "peers", label)
    if os.path.exists(root):
        subprocess.run(["umount", "-l", os.path.join(root, "fonts", "mnt")],
                       stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(root)
    for sub in ("home", "xdg-config", "xdg-cache", "xdg-data", "cache", "fonts", "staging",
                "conf"):
        os.makedirs(os.path.join(root, sub))
    if not stock:
        write(os.path.join(root, "conf", "fonts.conf"), fonts_conf(root).encode())
    else:
        os.rmdir(os.path.join(root, "conf"))
    return root


def environment_of(root):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("FONTCONFIG_") or k.startswith("XDG_") or k == "HOME")}
    env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "xdg-config"),
               XDG_CACHE_HOME=os.path.join(root, "xdg-cache"),
               XDG_DATA_HOME=os.path.join(root, "xdg-data"), PATH="/usr/bin:/bin")
    conf = os.path.join(root, "conf", "fonts.conf")
    if os.path.exists(conf):
        env["FONTCONFIG_FILE"] = conf
    return env


def write(path, data):
    """As cp writes: open, truncating, write, close."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


# ---- CPU accounting ----------------------------------------------------------------------------
#
# /proc gives a process's own threads to the nanosecond (schedstat) but the children it has reaped
# only in clock ticks (cutime and cstime, 10 ms at 100 Hz): a monitor whose load runs in a child
# would be measured in steps of 10 ms, every other peer exactly. Where the bench may make cgroups,
# each peer runs in one of its own, which counts every process of the session, reaped ones too,
# to the nanosecond (cgroup v2's cpu.stat to the microsecond).

def cgroup_base():
    """(directory under which the bench may make a cgroup, version), or None."""
    for base, version, probe in (("/sys/fs/cgroup", 2, "cgroup.controllers"),
                                 ("/sys/fs/cgroup/cpuacct", 1, "cpuacct.usage")):
        if not os.path.exists(os.path.join(base, probe)):
            continue
        trial = os.path.join(base, "fontpulse-bench-%d-probe" % os.getpid())
        try:
            os.mkdir(trial)
            os.rmdir(trial)
        except OSError:
            continue
        return base, version
    return None


CGROUP = cgroup_base()
ACCOUNTING = "cgroup v%d" % CGROUP[1] if CGROUP else "/proc"
cgroups_made = itertools.count()


def new_cgroup():
    if CGROUP is None:
        return None
    path = os.path.join(CGROUP[0], "fontpulse-bench-%d-%d" % (os.getpid(), next(cgroups_made)))
    os.mkdir(path)
    return path


def cgroup_cpu(path):
    """CPU seconds of every process that has run in the cgroup at `path`."""
    if CGROUP[1] == 1:
        with open(os.path.join(path, "cpuacct.usage")) as f:
            return int(f.read()) / 1e9
    with open(os.path.join(path, "cpu.stat")) as f:
        for line in f:
            key, value = line.split()
            if key == "usage_usec":
                return int(value) / 1e6
    raise RuntimeError("no usage_usec in %s/cpu.stat" % path)


def remove_cgroup(path):
    """Once the killed processes of the session have left it."""
    for _ in range(100):
        try:
            os.rmdir(path)
            return
        except FileNotFoundError:
            return
        except OSError:
            time.sleep(0.02)


class Running:
    """A peer running in a session of its own, its lines timed as they arrive."""

    def __init__(self, tools, peer, root):
        self.peer = peer
        self.root = root
        self.cgroup = new_cgroup()
        command = command_of(tools, peer, root)
        if self.cgroup:
            # The peer is in its cgroup before it runs: every process it starts is counted there.
            command = ["/bin/sh", "-c", 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"', "sh",
                       self.cgroup] + command
        self.process = subprocess.Popen(command, env=environment_of(root),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.lines = []
        self.texts = []
        self.arrived = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        if self.wait_line_after(0, 60) is None:
            raise RuntimeError("%s did not start" % peer)
        self.ready_at = self.lines[0]

    def _read(self):
        fd = self.process.stdout.fileno()
        pending = b""
        while True:
            data = os.read(fd, 65536)
            now = time.perf_counter()
            if not data:
                break
            pending += data
            complete = pending.split(b"\n")
            pending = complete.pop()
            with self.arrived:
                self.lines.extend([now] * len(complete))
                self.texts.extend(complete)
                self.arrived.notify_all()

    def wait_line_after(self, moment, timeout):
        """The time of the first line that arrived after `moment`, or None after `timeout`."""
        deadline = time.perf_counter() + timeout
        with self.arrived:
            while True:
                later = [t for t in self.lines[-64:] if t > moment]
                if later:
                    return later[0]
                left = deadline - time.perf_counter()
                if left <= 0:
                    return None
                self.arrived.wait(left)

    def count(self):
        with self.arrived:
            return len(self.lines)

    def fonts_reported(self):
        """How many fonts the peer held after its last reload, for the peers that say so
        ("changed N"): the pollers and GIO. None for the others, or before any reload."""
        with self.arrived:
            for text in reversed(self.texts):
                words = text.split()
                if len(words) == 2 and words[0] == b"changed" and words[1].isdigit():
                    return int(words[1])
        return None

    def wait_quiet(self, quiet, longest=120):
        """Waits until no line has come for `quiet` seconds."""
        deadline = time.perf_counter() + longest
        while time.perf_counter() < deadline:
            with self.arrived:
                last = self.lines[-1] if self.lines else 0
            idle = time.perf_counter() - last
            if idle >= quiet:
                return
            time.sleep(quiet - idle)

    def keep_clear_of_ticks(self, clear=1.5):
        """Waits until no 5-second tick of the peer falls within `clear` seconds."""
        while True:
            phase = (time.perf_counter() - self.ready_at) % POLL_INTERVAL_S
            if phase > 0.3 and POLL_INTERVAL_S - phase > clear:
                return
            time.sleep(POLL_INTERVAL_S - phase + 0.35)

    def processes(self):
        """The peer's live processes: every process of its session."""
        pids = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                fields = stat_fields(name)
                if fields is not None and int(fields[3]) == self.process.pid:
                    pids.append(name)
        return pids

    def usage(self):
        """(CPU seconds, voluntary context switches) of the session so far. The CPU is its
        cgroup's where it has one; otherwise each live process's threads, from the scheduler's
        nanosecond account, and the children each has reaped, in clock ticks."""
        cpu, switches = 0.0, 0
        for pid in self.processes():
            fields = stat_fields(pid)
            if fields is None:
                continue
            if not self.cgroup:
                cpu += (int(fields[13]) + int(fields[14])) / HZ
            try:
                for task in os.listdir("/proc/%s/task" % pid):
                    if not self.cgroup:
                        with open("/proc/%s/task/%s/schedstat" % (pid, task)) as f:
                            cpu += int(f.read().split()[0]) / 1e9
                    with open("/proc/%s/task/%s/status" % (pid, task)) as f:
                        for line in f:
                            if line.startswith("voluntary_ctxt_switches:"):
                                switches += int(line.split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
        if self.cgroup:
            cpu = cgroup_cpu(self.cgroup)
        return cpu, switches

    def loading(self):
        """Whether the monitor has a load running (other peers' helpers are there all along)."""
        return self.peer == "fontpulse" and any(
            int(p) != self.process.pid for p in self.processes())

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.thread.join(5)
        if self.cgroup:
            remove_cgroup(self.cgroup)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, the state first (field 3 of
    proc(5) is element 0; utime is element 11, cutime 13)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            text = f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return text[text.rfind(")") + 2:].split()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def in_parallel(jobs):
    """Runs each (name, function) on a thread of its own; returns {name: result}."""
    results, errors = {}, []

    def run(name, job):
        try:
            results[name] = job()
        except Exception as error:  # reported below, with the peer named
            errors.append("%s: %r" % (name, error))

    threads = [threading.Thread(target=run, args=job) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    return results


def settle(running, first_wait=8):
    """After start-up: the first tick's load and any lines of start-up are over."""
    time.sleep(first_wait)
    running.wait_quiet(1.5)
    while running.loading():
        time.sleep(0.05)


# ---- push ------------------------------------------------------------------------------------

def push(tools, out, peer, trials):
    """A font renamed into the font directory, one more at each trial, until the peer's next
    line; the next trial after the peer has been quiet."""
    return push_in_turns(tools, out, [peer], trials)[peer]


def push_in_turns(tools, out, peers, trials):
    """`push` for each of `peers`, all running at once and taking turns trial by trial, the
    order turned round at every trial: a figure that is compared with another's is then measured
    over the same spell of the machine, not one spell after the other. A trial of one waits until
    no 5-second tick of any of them is near."""
    roots, running = {}, {}
    try:
        for peer in peers:
            roots[peer] = make_root(out, "push-" + peer)
            for i in range(trials):
                shutil.copy(tools.test_font,
                            os.path.join(roots[peer], "staging", "push%03d.ttf" % i))
            running[peer] = Running(tools, peer, roots[peer])
        for peer in peers:
            settle(running[peer])
        latencies = {peer: [] for peer in peers}
        for i in range(trials):
            for peer in (peers if i % 2 == 0 else peers[::-1]):
                if peer in SLOW:
                    # Any moment of the poll's period, as a user's change comes.
                    time.sleep(random.uniform(0, POLL_INTERVAL_S))
                else:
                    running[peer].wait_quiet(0.3)
                    for other in peers:
                        if other not in SILENT:
                            running[other].keep_clear_of_ticks()
                name = "push%03d.ttf" % i
                at = time.perf_counter()
                os.rename(os.path.join(roots[peer], "staging", name),
                          os.path.join(roots[peer], "fonts", name))
                line = running[peer].wait_line_after(
                    at, LONGEST_WAIT_S.get(peer, DEFAULT_WAIT_S) + 30)
                if line is not None:
                    latencies[peer].append((line - at) * 1000)
                running[peer].wait_quiet(1.2 if peer in SLOW else 0.3)
        return {peer: {"trials": trials, "push_ms": latencies[peer]} for peer in peers}
    finally:
        for r in running.values():
            r.stop()


# ---- idle ------------------------------------------------------------------------------------

def idle(tools, out, seconds):
    """Every peer and the floor at once, on a private and on the stock configuration, nothing
    changing for `seconds`."""
    peers = [p for p in PEERS] + ["floor"]
    running = {}
    try:
        for config in ("private", "stock"):
            for peer in peers:
                root = make_root(out, "idle-%s-%s" % (config, peer), stock=config == "stock")
                running[(config, peer)] = Running(tools, peer, root)
        time.sleep(POLL_INTERVAL_S + 3)
        for r in running.values():
            r.wait_quiet(1.0)
        before = {key: r.usage() for key, r in running.items()}
        lines_before = {key: r.count() for key, r in running.items()}
        time.sleep(seconds)
        figures = {}
        for key, r in running.items():
            cpu, switches = r.usage()
            scale = 60.0 / seconds
            figures.setdefault(key[0], {})[key[1]] = {
                "cpu_ms_per_60s": (cpu - before[key][0]) * 1000 * scale,
                "wakeups_per_60s": (switches - before[key][1]) * scale,
                "lines": r.count() - lines_before[key],
            }
        figures["seconds"] = seconds
        return figures
    finally:
        for r in running.values():
            r.stop()


# ---- the tick against the size of the collection ---------------------------------------------

def tick_root(tools, out, size):
    """A private configuration of one flat font directory of `size` families, kept with its
    cache from run to run: the fonts and their cache are made once."""
    fonts = os.path.join(out, "tick-fonts-%d" % size)
    subprocess.run([sys.executable, os.path.join(HERE, "make_fonts.py"), "--flat", fonts,
                    str(size)], check=True)
    root = os.path.join(out, "peers-tick", str(size))
    for sub in ("home", "xdg-config", "xdg-cache", "xdg-data", "cache", "conf"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    conf = os.path.join(root, "conf", "fonts.conf")
    text = ('<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n'
            '</fontconfig>\n' % (fonts, os.path.join(root, "cache")))
    if not os.path.exists(conf) or open(conf).read() != text:
        write(conf, text.encode())
    subprocess.run(["fc-list", ":", "family"], env=environment_of(root), check=True,
                   stdout=subprocess.DEVNULL)
    return root


def tick_costs(running, ticks):
    """CPU ms of each of `running`'s next `ticks` ticks, each measured from the middle of the
    tick period before it to the middle of its own, so that exactly one tick falls in between."""
    phase = (time.perf_counter() - running.ready_at) % POLL_INTERVAL_S
    time.sleep((POLL_INTERVAL_S / 2 - phase) % POLL_INTERVAL_S)
    start = time.perf_counter()
    samples = [running.usage()[0]]
    for tick in range(1, ticks + 1):
        time.sleep(max(0.0, start + tick * POLL_INTERVAL_S - time.perf_counter()))
        samples.append(running.usage()[0])
    return [(after - before) * 1000 for before, after in zip(samples, samples[1:])]


def ticks_by_size(tools, out, ticks):
    """The median tick of each size: TICK_COPIES monitors of every size at once, all on one CPU
    with their ticks spread over the period, each measured once its start-up and first tick's
    load are over. Nearly all of an idle tick is the wake, whose cost on a VM differs by up to
    twice from one CPU to another and by a third from one process to another on the same CPU
    (eight monitors of one size here): one monitor of each size would rank them by where each
    happened to run."""
    roots = {size: tick_root(tools, out, size) for size in TICK_SIZES}
    order = [(size, copy) for copy in range(TICK_COPIES) for size in TICK_SIZES]
    running = {}
    try:
        for key in order:
            running[key] = Running(tools, "fontpulse", roots[key[0]])
            time.sleep(POLL_INTERVAL_S / len(order))
        time.sleep(POLL_INTERVAL_S + 3)
        for r in running.values():
            settle(r, first_wait=0)
        cpu = max(os.sched_getaffinity(0))
        for r in running.values():
            os.sched_setaffinity(r.process.pid, {cpu})
        costs = in_parallel([(key, lambda r=r: tick_costs(r, ticks))
                             for key, r in running.items()])
        return {str(size): percentile([cost for copy in range(TICK_COPIES)
                                       for cost in costs[(size, copy)]], 0.5)
                for size in TICK_SIZES}
    finally:
        for r in running.values():
            r.stop()


# ---- installation ----------------------------------------------------------------------------

def install(tools, out, peers, count, rate):
    """`count` copies of a 4 kB font written into the font directory of each of `peers`, `rate`
    a second, all running at once and each given the same copy in turn: a round finds the machine
    alike for every peer. Per peer, the CPU of its session from before the first copy until it
    has settled after the last, per font."""
    data = open(tools.installable, "rb").read()
    running = {}
    try:
        for peer in peers:
            running[peer] = Running(tools, peer, make_root(out, "install-" + peer))
        in_parallel([(peer, lambda r=r: settle(r)) for peer, r in running.items()])
        before = {peer: (r.usage()[0], r.count()) for peer, r in running.items()}
        start = time.perf_counter()
        for i in range(count):
            time.sleep(max(0.0, start + i / rate - time.perf_counter()))
            for r in running.values():
                write(os.path.join(r.root, "fonts", "installed%05d.ttf" % i), data)
        written = time.perf_counter()

        def finish(peer, r):
            # Its last report, whenever its poll or quiet window brings it, then a quiet spell.
            wait = LONGEST_WAIT_S.get(peer, DEFAULT_WAIT_S)
            r.wait_line_after(written, wait)
            r.wait_quiet(QUIET_S, longest=wait + 30)
            while r.loading():
                time.sleep(0.05)
            cpu_before, lines_before = before[peer]
            fonts = r.fonts_reported()
            return {"count": count, "rate": rate, "seconds": written - start,
                    "cpu_us_per_font": (r.usage()[0] - cpu_before) / count * 1e6,
                    "lines": r.count() - lines_before, "fonts": fonts}

        return in_parallel([(peer, lambda p=peer, r=r: finish(p, r))
                            for peer, r in running.items()])
    finally:
        for r in running.values():
            r.stop()


def took_every_font(run):
    """Whether a round's peer held every font it was given, as far as it says. One that holds
    fewer has not installed them all: a reload in the middle of the writes, and none after
    (FcConfigUptoDate sees whole seconds), costs it less than the whole installation would."""
    return run.get("fonts") is None or run["fonts"] >= run["count"]


def says_fonts(figure):
    """Whether the peer of an installation figure says how many fonts it holds."""
    return any(run.get("fonts") is not None for run in figure.get("runs", []))


def summarised(runs):
    """The median run's figures among the runs in which the peer took in every font (all of them
    if it never did), with every run kept beside them."""
    whole = [run for run in runs if took_every_font(run)]
    ordered = sorted(whole or runs, key=lambda run: run["cpu_us_per_font"])
    median = dict(ordered[len(ordered) // 2])
    median["runs"] = runs
    median["whole_runs"] = len(whole)
    return median


# ---- detection -------------------------------------------------------------------------------

def detection_root(tools, out, peer):
    """A private configuration laid out for the twelve cases, each with fonts of its own family."""
    root = make_root(out, "matrix-" + peer)
    font = lambda i: tools.fonts[i]
    j = lambda *parts: os.path.join(root, *parts)
    for sub in ("target-a", "target-b", "store", "edit-dir", "include-dir"):
        os.makedirs(j(sub))
    os.makedirs(j("fonts", "mnt"))
    shutil.copy(font(0), j("fonts", "base.ttf"))
    shutil.copy(font(1), j("fonts", "same.ttf"))
    shutil.copy(font(2), j("target-a", "a.ttf"))
    shutil.copy(font(3), j("target-b", "b.ttf"))
    os.symlink(j("target-a"), j("fonts", "link"))
    shutil.copy(font(4), j("staging", "renamed.ttf"))
    shutil.copy(font(6), j("store", "linked.ttf"))
    shutil.copy(font(7), j("edit-dir", "edit.ttf"))
    shutil.copy(font(8), j("include-dir", "include.ttf"))
    shutil.copy(font(9), j("fonts", "remove-me.ttf"))
    # Its state is taken before the peer starts; the replacement restores its times.
    return root


def case_actions(tools, root):
    j = lambda *parts: os.path.join(root, *parts)
    font = lambda i: open(tools.fonts[i], "rb").read()

    def mount():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "none", j("fonts", "mnt")],
                       check=True)
        write(j("fonts", "mnt", "mounted.ttf"), font(12))

    def retarget():
        os.symlink(j("target-b"), j("fonts", "link.new"))
        os.rename(j("fonts", "link.new"), j("fonts", "link"))

    def same_second():
        path = j("fonts", "same.ttf")
        before = os.stat(path)
        fd = os.open(path, os.O_WRONLY)
        os.write(fd, font(13))
        os.close(fd)
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))

    def subdir():
        os.mkdir(j("fonts", "sub"))
        write(j("fonts", "sub", "sub.ttf"), font(10))

    def later():
        os.mkdir(j("later"))
        write(j("later", "later.ttf"), font(11))

    return {
        "no line for fc-cache -f": lambda: subprocess.run(
            ["fc-cache", "-f"], env=environment_of(root), check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        "rename-in": lambda: os.rename(j("staging", "renamed.ttf"), j("fonts", "renamed.ttf")),
        "cp": lambda: write(j("fonts", "copied.ttf"), font(5)),
        "hard link": lambda: os.link(j("store", "linked.ttf"), j("fonts", "linked.ttf")),
        "new subdir": subdir,
        "dir created later": later,
        "config <dir> edit": lambda: write(j("conf", "fonts.conf"),
                                           fonts_conf(root, [j("edit-dir")]).encode()),
        "new include target": lambda: write(
            j("conf", "extra.conf"),
            ('<?xml version="1.0"?>\n<fontconfig><dir>%s</dir></fontconfig>\n'
             % j("include-dir")).encode()),
        "tmpfs mount": mount,
        "symlink retarget": retarget,
        "removal": lambda: os.unlink(j("fonts", "remove-me.ttf")),
        "same-second replacement": same_second,
    }


def detection(tools, out, peer):
    """Each case in turn, after the peer has been quiet: caught when a line comes within the
    peer's longest wait (for fc-cache -f: when none does)."""
    root = detection_root(tools, out, peer)
    actions = case_actions(tools, root)
    order = ["no line for fc-cache -f"] + [c for c in CASES if c != "no line for fc-cache -f"]
    wait = LONGEST_WAIT_S.get(peer, DEFAULT_WAIT_S)
    running = Running(tools, peer, root)
    results = {}
    try:
        settle(running)
        for case in order:
            running.wait_quiet(QUIET_S)
            at = time.perf_counter()
            actions[case]()
            line = running.wait_line_after(at, wait)
            if case == "no line for fc-cache -f":
                results[case] = {"caught": line is None, "ms": None}
            else:
                results[case] = {"caught": line is not None,
                                 "ms": None if line is None else (line - at) * 1000}
        return results
    finally:
        running.stop()
        subprocess.run(["umount", "-l", os.path.join(root, "fonts", "mnt")],
                       stderr=subprocess.DEVNULL, check=False)


# ---- the run ---------------------------------------------------------------------------------

def measure(args, quick):
    tools = Tools(args)
    fonts_dir = os.path.join(args.out, "peer-fonts")
    subprocess.run([sys.executable, os.path.join(HERE, "make_fonts.py"), fonts_dir, "14"],
                   check=True)
    tools.fonts = [os.path.join(fonts_dir, "dir00", "synthetic%05d.ttf" % i) for i in range(14)]
    tools.installable = os.path.join(args.out, "installable.ttf")
    subprocess.run([sys.executable, os.path.join(HERE, "make_fonts.py"), "--installable",
                    tools.installable], check=True)
    figures = {"quick": quick, "accounting": ACCOUNTING}
    # Every peer wakes once per tick, and a wake's cost moves with the machine: the idle figure
    # and each size of the tick's collection get a minute of ticks even in a quick run.
    idle_s = 60
    tick_s = 60
    print("peers: idle, %d s, every peer at once on a private and the stock configuration"
          % idle_s, flush=True)
    figures["idle"] = idle(tools, args.out, idle_s)
    print("peers: the idle tick of fontpulse with one font directory of %s families"
          % ", ".join("%d" % n for n in TICK_SIZES), flush=True)
    figures["ticks"] = ticks_by_size(tools, args.out, tick_s // POLL_INTERVAL_S)
    fast_trials, slow_trials = (30, 3) if quick else (40, 8)
    # The monitor's latency is compared with the bare reader's, whose own p50 moves by a tenth of
    # a millisecond from one run to the next: the two take turns, over twice the trials, so that
    # the median of each stands on more of them.
    paired_trials = 2 * fast_trials
    figures["push"] = {}
    print("peers: push, %s taking turns, %d trials each" % (" and ".join(PAIRED), paired_trials),
          flush=True)
    figures["push"].update(push_in_turns(tools, args.out, list(PAIRED), paired_trials))
    for peer in PEERS:
        if peer not in SLOW and peer not in PAIRED:
            print("peers: push, %s, %d trials" % (peer, fast_trials), flush=True)
            figures["push"][peer] = push(tools, args.out, peer, fast_trials)
    print("peers: push, %s side by side, %d trials each" % (", ".join(SLOW), slow_trials),
          flush=True)
    figures["push"].update(in_parallel(
        [(p, lambda p=p: push(tools, args.out, p, slow_trials)) for p in SLOW]))
    # A poller's figure depends on where its polls fall in the installation, and every figure on
    # how busy the machine is meanwhile: the peers install side by side, round after round, and
    # each gives its median.
    runs = {peer: [] for peer in PEERS}
    for round_index in range(INSTALL_ROUNDS):
        for group in INSTALL_GROUPS:
            print("peers: installation, %s at once, %d fonts at %d/s, round %d of %d"
                  % (", ".join(group), INSTALL_COUNT, INSTALL_RATE, round_index + 1,
                     INSTALL_ROUNDS), flush=True)
            for peer, figure in install(tools, args.out, group, INSTALL_COUNT,
                                        INSTALL_RATE).items():
                runs[peer].append(figure)
    figures["install"] = {peer: summarised(runs[peer]) for peer in PEERS}
    print("peers: detection of %d cases, every peer at once" % len(CASES), flush=True)
    figures["detection"] = in_parallel(
        [(p, lambda p=p: detection(tools, args.out, p)) for p in PEERS])
    return figures


def table(figures):
    """Rows of (figure, cell per peer)."""
    rows = []
    push = figures["push"]

    def ms(value):
        return "%.1f s" % (value / 1000) if value >= 1000 else "%.2f ms" % value

    rows.append(("push p50 / p95", [
        "%s / %s" % (ms(percentile(push[p]["push_ms"], 0.5)), ms(percentile(push[p]["push_ms"], 0.95)))
        if push[p]["push_ms"] else "none" for p in PEERS]))
    idle = figures["idle"]
    for config in ("private", "stock"):
        rows.append(("idle per 60 s, %s config" % config, [
            "%.2f ms, %.0f" % (idle[config][p]["cpu_ms_per_60s"], idle[config][p]["wakeups_per_60s"])
            for p in PEERS]))
    for config in ("private", "stock"):
        floor = idle[config]["floor"]
        own = idle[config]["fontpulse"]["cpu_ms_per_60s"]
        rows.append(("  floor, %s: a timer wake + the same stats" % config, [
            "%.2f ms, %.0f (fontpulse %.2fx)" % (floor["cpu_ms_per_60s"], floor["wakeups_per_60s"],
                                                 own / floor["cpu_ms_per_60s"])
            if p == "fontpulse" else "" for p in PEERS]))
    ticks = figures.get("ticks")
    if ticks:
        base = ticks[str(TICK_SIZES[0])]
        sizes = " / ".join("{:,}".format(n).replace(",", " ") for n in TICK_SIZES)
        rows.append(("  median idle tick, %d monitors a size on one CPU, %s families"
                     % (TICK_COPIES, sizes), [
            "%s ms (%.2fx)" % (" / ".join("%.3f" % ticks[str(n)] for n in TICK_SIZES),
                               ticks[str(TICK_SIZES[-1])] / base)
            if p == "fontpulse" else "" for p in PEERS]))
    install = figures["install"]
    def spread(p, key, form):
        values = sorted(run[key] for run in install[p].get("runs", [install[p]]))
        if len(values) == 1 or form % values[0] == form % values[-1]:
            return form % values[0]
        return "%s-%s" % (form % values[0], form % values[-1])

    rounds = len(install[PEERS[0]].get("runs", [None]))
    rows.append(("CPU per font, %d at %d/s%s, counted by %s" % (
                     INSTALL_COUNT, INSTALL_RATE,
                     ", median of the rounds that took in every font (range of all %d)" % rounds
                     if rounds > 1 else "",
                     figures.get("accounting", "/proc")),
                 ["%.0f us" % install[p]["cpu_us_per_font"] +
                  (" (%s)" % spread(p, "cpu_us_per_font", "%.0f") if rounds > 1 else "")
                  for p in PEERS]))
    rows.append(("  rounds that took in every font (the peers that say how many they hold)", [
        "%d of %d" % (install[p]["whole_runs"], rounds) if says_fonts(install[p]) else ""
        for p in PEERS]))
    rows.append(("lines for that install", [spread(p, "lines", "%d") for p in PEERS]))
    detection = figures["detection"]
    rows.append(("detection cases caught", ["%d of %d" % (
        sum(1 for c in CASES if detection[p][c]["caught"]), len(CASES)) for p in PEERS]))
    return rows


def run_values(figures):
    """The figures of one run that the spread of quick runs shows: {figure: {peer: value}}."""
    push, idle, install = figures["push"], figures["idle"], figures["install"]
    values = {
        "push p50 (ms)": {p: percentile(push[p]["push_ms"], 0.5) for p in PEERS
                          if push[p]["push_ms"]},
        "push p95 (ms)": {p: percentile(push[p]["push_ms"], 0.95) for p in PEERS
                          if push[p]["push_ms"]},
    }
    for config in ("private", "stock"):
        values["idle ms/60 s, %s" % config] = {
            p: idle[config][p]["cpu_ms_per_60s"] for p in PEERS}
        values["idle wakeups/60 s, %s" % config] = {
            p: idle[config][p]["wakeups_per_60s"] for p in PEERS}
        values["floor ms/60 s, %s" % config] = {
            "fontpulse": idle[config]["floor"]["cpu_ms_per_60s"]}
    for size in TICK_SIZES:
        if str(size) in figures.get("ticks", {}):
            values["idle tick (ms), %d families" % size] = {
                "fontpulse": figures["ticks"][str(size)]}
    values["CPU per font (us)"] = {p: install[p]["cpu_us_per_font"] for p in PEERS}
    values["rounds that took in every font"] = {
        p: install[p]["whole_runs"] for p in PEERS if says_fonts(install[p])}
    values["lines for the install"] = {p: install[p]["lines"] for p in PEERS}
    values["cases caught"] = {p: sum(1 for c in CASES if figures["detection"][p][c]["caught"])
                              for p in PEERS}
    return values


def spread_rows(runs):
    """Rows of (figure, cell per peer): the lowest and highest value over `runs`."""
    each = [run_values(run) for run in runs]
    rows = []
    for name in each[-1]:
        cells = []
        for p in PEERS:
            seen = sorted(v[name][p] for v in each if name in v and p in v[name])
            counted = name.startswith(("CPU", "lines", "cases", "idle wakeups", "rounds"))
            form = "%.0f" if counted else "%.2f"
            if "tick" in name:
                form = "%.3f"
            if not seen:
                cells.append("")
            elif form % seen[0] == form % seen[-1]:
                cells.append(form % seen[0])
            else:
                cells.append("%s-%s" % (form % seen[0], form % seen[-1]))
        rows.append((name, cells))
    return rows


def target_lines(runs):
    """Against the targets, run by run: the lines of text that say so."""
    def each(compute):
        return ", ".join(compute(run) for run in runs)

    def idle_ratio(config):
        return lambda run: "%.2fx" % (run["idle"][config]["fontpulse"]["cpu_ms_per_60s"] /
                                      run["idle"][config]["UptoDate"]["cpu_ms_per_60s"])

    def tick_ratio(run):
        ticks = run.get("ticks", {})
        if str(TICK_SIZES[-1]) not in ticks:
            return "not measured"
        return "%.2fx" % (ticks[str(TICK_SIZES[-1])] / ticks[str(TICK_SIZES[0])])

    def per_font(run):
        # A poller that took in every font in no round did less than the installation: its
        # figure is not the price of the same work, and it is not the one to compare with.
        install = run["install"]
        pollers = ("UptoDate", "BringUptoDate")
        whole = [p for p in pollers if install[p].get("whole_runs", 1) > 0] or list(pollers)
        cheaper = min(whole, key=lambda p: install[p]["cpu_us_per_font"])
        return "%.2fx (%s)" % (install["fontpulse"]["cpu_us_per_font"] /
                               install[cheaper]["cpu_us_per_font"], cheaper)

    def push_gap(run):
        push = run["push"]
        return "%+.3f ms" % (percentile(push["fontpulse"]["push_ms"], 0.5) -
                             percentile(push["bare"]["push_ms"], 0.5))

    return [
        "- idle CPU per 60 s against UptoDate, private configuration (at most 1x): %s"
        % each(idle_ratio("private")),
        "- idle CPU per 60 s against UptoDate, stock configuration (at most 1x): %s"
        % each(idle_ratio("stock")),
        "- idle tick at %d against %d families (at most 1.2x): %s"
        % (TICK_SIZES[-1], TICK_SIZES[0], each(tick_ratio)),
        "- CPU per installed font against the cheaper of the pollers that took in every font, over"
        " the rounds in which each did (at most 1.2x): %s" % each(per_font),
        "- push p50 beside the bare reader (at most +0.05 ms): %s" % each(push_gap),
    ]


def matrix(figures):
    detection = figures["detection"]
    rows = []
    for case in CASES:
        cells = []
        for p in PEERS:
            result = detection[p][case]
            if not result["caught"]:
                cells.append("MISSED")
            elif result["ms"] is None:
                cells.append("yes")
            else:
                cells.append("%.0f ms" % result["ms"] if result["ms"] < 1000
                             else "%.1f s" % (result["ms"] / 1000))
        rows.append((case, cells))
    return rows


def print_grid(rows, title):
    header = [title] + list(PEERS)
    cells = [header] + [[name] + list(values) for name, values in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    line = "+-" + "-+-".join("-" * w for w in widths) + "-+"
    print(line)
    for index, row in enumerate(cells):
        print("| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |")
        if index == 0:
            print(line)
    print(line)


def markdown(rows):
    text = "| | " + " | ".join(PEERS) + " |\n|---" + "|---" * len(PEERS) + "|\n"
    for name, values in rows:
        text += "| %s | %s |\n" % (name, " | ".join(values))
    return text


def plot(figures, out):
    data = os.path.join(out, "peers.dat")
    with open(data, "w") as f:
        for i, p in enumerate(PEERS):
            push = figures["push"][p]["push_ms"]
            f.write("%d %s %f %f %f\n" % (
                i, p, percentile(push, 0.5) if push else 0,
                figures["install"][p]["cpu_us_per_font"],
                figures["idle"]["private"][p]["cpu_ms_per_60s"] + 0.001))
    script = """
set terminal pngcairo size 1500,440 font ',10'
set output '%(png)s'
set multiplot layout 1,3
set style fill solid 0.6
set boxwidth 0.7
set grid y
set xtics rotate by -30
set logscale y
set title 'push p50, font renamed in until its line (ms, log)'
plot '%(data)s' using 1:3:xtic(2) with boxes notitle
unset logscale
set title 'CPU per installed font, 500 at 200/s (us)'
plot '%(data)s' using 1:4:xtic(2) with boxes notitle
set logscale y
set title 'idle CPU per 60 s, private configuration (ms, log)'
plot '%(data)s' using 1:5:xtic(2) with boxes notitle
unset multiplot
""" % {"png": os.path.join(out, "peers.png"), "data": data}
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
