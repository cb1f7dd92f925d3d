#!/usr/bin/env python3
"""Runs every benchmark of fontpulse and prints one table, each figure beside its baseline.

The same figures go to OUT/results.json and a plot to OUT/bench.png, and the tables into
docs/performance.md, between its marker comments: those beside the peers at every run, the spread
of the last three quick runs (kept in OUT/quick-runs.json) after a quick one, the table of every
benchmark after a full one. Synthetic catalogues of 10, 1 000 and 10 000 families are generated once
into OUT and kept for later runs.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import peer_comparison

HERE = os.path.dirname(os.path.abspath(__file__))
PERFORMANCE = os.path.join(os.path.dirname(HERE), "docs", "performance.md")
QUICK_RUNS_KEPT = 3
SIZES = (10, 1000, 10000)
# Ticks of the monitor's poll in the idle run; the push path must beat the quiet window that
# desktop settings daemons wait before they report a change.
POLL_INTERVAL_S = 5
QUIET_WINDOW_MS = 1000
IDLE_SECONDS = 60
PUSH_TRIALS = 40
# A path changed this recently cannot be trusted by the catalogue; waiting it out before measuring
# keeps the first calls from counting as loads.
RACY_WINDOW_S = 2.5
# Fonts installed one after another, as a package manager or a script copies them in.
INSTALL_COUNT = 2000
INSTALL_RATE = 400
# Fonts rewritten in place, over and over.
CHURN_FILES = 4
CHURN_RATE = 1000
CHURN_SECONDS = 60
# The same churn in a directory that also holds as many fonts as the installation figure copies:
# a rewrite in place makes the next load scan the whole directory again.
CHURN_AMONG = INSTALL_COUNT
CHURN_AMONG_SECONDS = 20
# With nothing else causing one, the monitor loads afresh at least this often; the idle figure
# counts the share of such a load that falls in its window, at the cost of a forced load.
REFRESH_INTERVAL_S = 300
FORCED_LOADS = 10
# Idle CPU over 60 s before loads moved to supervised children, as the README gave it.
IDLE_BEFORE_CHILDREN_S = 0.0062


def prepare_root(out, label, fonts=None):
    """A private fontconfig: home and XDG directories and, for a synthetic catalogue, a
    fonts.conf naming its fonts and its own cache directory."""
    root = os.path.join(out, "catalogue-" + label)
    for sub in ("home", "xdg-config", "xdg-cache", "xdg-data", "cache"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    if fonts is not None:
        config = ('<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n'
                  '  <cachedir>%s</cachedir>\n</fontconfig>\n' % (fonts, os.path.join(root, "cache")))
        path = os.path.join(root, "fonts.conf")
        if not os.path.exists(path) or open(path).read() != config:
            with open(path, "w") as out_file:
                out_file.write(config)
    return root


def environment(root):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("FONTCONFIG_") or k.startswith("XDG_") or k == "HOME")}
    env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "xdg-config"),
               XDG_CACHE_HOME=os.path.join(root, "xdg-cache"),
               XDG_DATA_HOME=os.path.join(root, "xdg-data"))
    if os.path.exists(os.path.join(root, "fonts.conf")):
        env["FONTCONFIG_FILE"] = os.path.join(root, "fonts.conf")
    return env


def run_json(command):
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    return json.loads(done.stdout)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def measure(args):
    roots = {"stock": prepare_root(args.out, "stock")}
    for size in SIZES:
        fonts = os.path.join(args.out, "fonts-%d" % size)
        print("fonts: %d synthetic families in %s" % (size, fonts), flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_fonts.py"), fonts, str(size)],
                       check=True)
        roots[str(size)] = prepare_root(args.out, str(size), fonts)
    for label, root in roots.items():
        # Caches are built once; later loads only validate them.
        subprocess.run(["fc-list", ":", "family"], env=environment(root), check=True,
                       stdout=subprocess.DEVNULL)
    time.sleep(RACY_WINDOW_S)

    figures = {"families": {}, "places": {}, "kept_us": {}, "copy_us": {}, "fresh_us": {},
               "fclist_us": {},
               "peak_rss_kb": {}, "fclist_peak_rss_kb": {}}
    print("catalogue calls (Google Benchmark)", flush=True)
    catalogue_json = os.path.join(args.out, "catalogue_bench.json")
    subprocess.run([args.catalogue_bench, "--benchmark_min_time=1",
                    "--benchmark_out=" + catalogue_json, "--benchmark_out_format=json"] +
                   ["%s=%s" % item for item in roots.items()], check=True)
    for bench in json.load(open(catalogue_json))["benchmarks"]:
        kind, label = bench["name"].split("/", 1)
        figures[kind + "_us"][label] = bench["cpu_time"]
        if kind == "kept":
            figures["families"][label] = int(bench["families"])
            figures["places"][label] = int(bench["places"])

    for label, root in roots.items():
        print("fc-list pipeline and peak RSS: %s" % label, flush=True)
        runs = 10 if label == "10000" else 30
        fclist = run_json([args.end_to_end, "fc-list", root, str(runs)])
        figures["fclist_us"][label] = fclist["cpu_ms_per_run"] * 1000
        figures["fclist_peak_rss_kb"][label] = fclist["peak_rss_kb"]
        figures["peak_rss_kb"][label] = run_json([args.end_to_end, "peak-rss", root])["peak_rss_kb"]

    print("push path: %d trials" % PUSH_TRIALS, flush=True)
    figures["push"] = run_json([args.end_to_end, "push", roots["stock"], str(PUSH_TRIALS),
                                args.test_font])
    installable = os.path.join(args.out, "installable.ttf")
    subprocess.run([sys.executable, os.path.join(HERE, "make_fonts.py"), "--installable",
                    installable], check=True)
    for label in ("install", "churn"):
        root = os.path.join(args.out, "catalogue-" + label)
        prepare_root(args.out, label, os.path.join(root, "fonts"))
    print("installation: %d fonts at %d a second" % (INSTALL_COUNT, INSTALL_RATE), flush=True)
    root = os.path.join(args.out, "catalogue-install")
    figures["install"] = run_json([args.end_to_end, "install", root, os.path.join(root, "fonts"),
                                   str(INSTALL_COUNT), str(INSTALL_RATE), installable])
    print("churn: %d writes a second for %d s" % (CHURN_RATE, CHURN_SECONDS), flush=True)
    root = os.path.join(args.out, "catalogue-churn")
    figures["churn"] = run_json([args.end_to_end, "churn", root, os.path.join(root, "fonts"),
                                 str(CHURN_FILES), "0", str(CHURN_RATE), str(CHURN_SECONDS),
                                 installable, "bare"])
    print("churn among %d fonts: %d writes a second for %d s" % (CHURN_AMONG, CHURN_RATE,
                                                                 CHURN_AMONG_SECONDS), flush=True)
    figures["churn_among"] = run_json([args.end_to_end, "churn", root, os.path.join(root, "fonts"),
                                       str(CHURN_FILES), str(CHURN_AMONG), str(CHURN_RATE),
                                       str(CHURN_AMONG_SECONDS), installable, "monitor-only"])
    print("idle: %d s, then %d forced loads" % (IDLE_SECONDS, FORCED_LOADS), flush=True)
    figures["idle"] = run_json([args.end_to_end, "idle", roots["stock"], str(IDLE_SECONDS),
                                args.test_font, str(FORCED_LOADS)])
    print("RSS over 100 000 calls", flush=True)
    figures["rss"] = run_json([args.end_to_end, "rss-growth", roots["stock"]])
    return figures


def rows(figures):
    """(figure, measured, baseline, comparison, target, met) for the table."""
    push, floor = figures["push"]["push_ms"], figures["push"]["floor_ms"]
    p50, p95 = percentile(push, 0.5), percentile(push, 0.95)
    f50, f95 = percentile(floor, 0.5), percentile(floor, 0.95)
    table = [
        ("push p50, %d trials" % len(push), "%.2f ms" % p50, "inotify floor %.2f ms" % f50,
         "+%.2f ms" % (p50 - f50), "< 5 ms", p50 < 5),
        ("push p50 against the quiet window", "%.2f ms" % p50, "%d ms" % QUIET_WINDOW_MS,
         "%.0fx faster" % (QUIET_WINDOW_MS / p50), ">= 200x", QUIET_WINDOW_MS / p50 >= 200),
        ("push p95", "%.2f ms" % p95, "inotify floor %.2f ms" % f95, "+%.2f ms" % (p95 - f95), "",
         None),
        ("push lines for a burst of 60 files", "%d" % figures["push"]["burst_lines"], "60 files",
         "", "<= 3", figures["push"]["burst_lines"] <= 3),
    ]
    for label in ["stock"] + [str(s) for s in SIZES]:
        kept, fresh, fclist = (figures[k][label] for k in ("kept_us", "fresh_us", "fclist_us"))
        name = "poll CPU per call, %s (%d families, %d places)" % (
            label if label == "stock" else "synthetic", figures["families"][label],
            figures["places"][label])
        table.append((name, "%.1f us" % kept, "fresh load %.0f us" % fresh,
                      "%.0fx cheaper" % (fresh / kept), ">= 20x", fresh / kept >= 20))
        table.append(("", "", "fc-list | sort %.0f us" % fclist, "%.0fx cheaper" % (fclist / kept),
                      ">= 30x", fclist / kept >= 30))
        table.append(("  of which copying the names out", "%.1f us" % figures["copy_us"][label],
                      "", "", "", None))
    table += install_rows(figures["install"]) + churn_rows(figures["churn"])
    table += churn_among_rows(figures["churn_among"], figures["churn"])
    idle = figures["idle"]
    ticks = idle["seconds"] // POLL_INTERVAL_S
    fresh_idle = ticks * figures["fresh_us"]["stock"] / 1e6
    idle_s = idle["use"]["total_s"]
    load_s = idle["forced"]["total_s"] / idle["forced_loads"]
    refresh_s = load_s * idle["seconds"] / REFRESH_INTERVAL_S
    total_s = idle_s + refresh_s
    table += [
        ("idle CPU over %d s, monitor and its loads" % idle["seconds"], "%.4f s" % idle_s,
         "fresh load per tick %.4f s" % fresh_idle, "%.0fx less" % (fresh_idle / idle_s), "",
         None),
        ("  + a refresh load every %d s (%.1f ms a load, %d forced)" % (
            REFRESH_INTERVAL_S, load_s * 1e3, idle["forced_loads"]),
         "%.4f s" % refresh_s, "", "", "", None),
        ("  idle CPU per %d s with refreshes" % idle["seconds"], "%.4f s" % total_s,
         "before loads in children %.4f s" % IDLE_BEFORE_CHILDREN_S,
         "%.2fx" % (total_s / IDLE_BEFORE_CHILDREN_S), "<= 1.5x",
         total_s <= 1.5 * IDLE_BEFORE_CHILDREN_S),
        ("idle wakeups over %d s" % idle["seconds"], "%d" % idle["voluntary_switches"],
         "%d ticks" % ticks, "", "one per tick", idle["voluntary_switches"] <= ticks),
    ]
    for label in ["stock"] + [str(s) for s in SIZES]:
        table.append(("peak RSS, %s (%d families)" % (label, figures["families"][label]),
                      "%d kB" % figures["peak_rss_kb"][label],
                      "fc-list | sort %d kB" % figures["fclist_peak_rss_kb"][label], "", "", None))
    rss = figures["rss"]
    growth = rss["rss_after_100000_kb"] - rss["rss_after_100_kb"]
    table.append(("RSS after 100 000 calls", "%d kB" % rss["rss_after_100000_kb"],
                  "after 100: %d kB" % rss["rss_after_100_kb"], "%+d kB" % growth, "< 256 kB",
                  growth < 256))
    return table


def install_rows(install):
    """Per installed font: the monitor with its loads against a bare inotify reader."""
    count = install["count"]
    monitor_us = install["monitor"]["total_s"] / count * 1e6
    bare_us = install["bare"]["total_s"] / count * 1e6
    ratio = monitor_us / bare_us
    return [
        ("CPU per installed font, %d at %d/s (4 kB each)" % (count, install["rate"]),
         "%.0f us" % monitor_us, "bare inotify reader %.1f us" % bare_us, "%.1fx" % ratio,
         "<= 3x", ratio <= 3),
        ("  monitor itself / its loads",
         "%.0f / %.0f us" % (install["monitor"]["self_s"] / count * 1e6,
                             install["monitor"]["children_s"] / count * 1e6), "", "", "", None),
        ("  in /proc/PID/stat ticks alone", "%.0f us" % (install["monitor"]["stat_s"] / count * 1e6),
         "bare inotify reader %.1f us" % (install["bare"]["stat_s"] / count * 1e6), "", "", None),
        ("lines for %d fonts over %.1f s" % (count, install["seconds"]), "%d" % install["lines"],
         "%d events read by the bare reader" % install["bare_events"], "", "", None),
    ]


def churn_rows(churn):
    """Fonts rewritten in place: CPU as a share of one core over the time the writes took."""
    seconds = churn["seconds"]
    monitor = 100 * churn["monitor"]["total_s"] / seconds
    bare = 100 * churn["bare"]["total_s"] / churn["bare_seconds"]
    rate = churn["writes"] / seconds
    lines = churn["lines"] / seconds
    start, end = churn["start"], churn["end"]
    return [
        ("churn CPU, %d files rewritten %.0f/s for %.0f s" % (churn["files"], rate, seconds),
         "%.1f%% of a core" % monitor, "bare inotify reader %.1f%%" % bare,
         "%.1fx" % (monitor / bare), "< 10%", monitor < 10),
        ("  monitor itself / its loads",
         "%.1f%% / %.1f%%" % (100 * churn["monitor"]["self_s"] / seconds,
                              100 * churn["monitor"]["children_s"] / seconds),
         "", "", "", None),
        ("churn lines per second", "%.2f" % lines, "", "", "about 1", 0.5 <= lines <= 2),
        ("churn RSS at start / end", "%d / %d kB" % (start["rss_kb"], end["rss_kb"]), "",
         "%+d kB" % (end["rss_kb"] - start["rss_kb"]), "", None),
        ("churn open descriptors at start / end",
         "%d / %d" % (start["descriptors"], end["descriptors"]), "", "", "flat",
         start["descriptors"] == end["descriptors"]),
    ]


def churn_among_rows(churn, alone):
    """The same churn beside other fonts, against the bare reader of the churn alone."""
    seconds = churn["seconds"]
    monitor = 100 * churn["monitor"]["total_s"] / seconds
    bare = 100 * alone["bare"]["total_s"] / alone["bare_seconds"]
    lines = churn["lines"] / seconds
    return [
        ("churn as above among %d other fonts, %.0f s" % (churn["others"], seconds),
         "%.1f%% of a core" % monitor, "bare inotify reader %.1f%% (above)" % bare,
         "%.1fx" % (monitor / bare), "< 10%", monitor < 10),
        ("  monitor itself / its loads",
         "%.1f%% / %.1f%%" % (100 * churn["monitor"]["self_s"] / seconds,
                              100 * churn["monitor"]["children_s"] / seconds),
         "", "", "", None),
        ("  lines per second", "%.2f" % lines, "", "", "about 1", 0.5 <= lines <= 2),
    ]


def print_table(table):
    header = ("figure", "fontpulse", "baseline", "comparison", "target", "met")
    cells = [header] + [(a, b, c, d, e, "" if f is None else ("yes" if f else "NO"))
                        for a, b, c, d, e, f in table]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    line = "+-" + "-+-".join("-" * w for w in widths) + "-+"
    print(line)
    for index, row in enumerate(cells):
        print("| " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)) + " |")
        if index == 0:
            print(line)
    print(line)


def plot(figures, out):
    data = os.path.join(out, "poll.dat")
    with open(data, "w") as out_file:
        for size in SIZES:
            label = str(size)
            out_file.write("%d %f %f %f\n" % (figures["families"][label], figures["kept_us"][label],
                                              figures["fresh_us"][label],
                                              figures["fclist_us"][label]))
    push = os.path.join(out, "push.dat")
    with open(push, "w") as out_file:
        for a, b in zip(sorted(figures["push"]["push_ms"]), sorted(figures["push"]["floor_ms"])):
            out_file.write("%f %f\n" % (a, b))
    script = """
set terminal pngcairo size 1200,480 font ',10'
set output '%(png)s'
set multiplot layout 1,2
set title 'CPU per catalogue call'
set logscale xy
set xlabel 'font families'
set ylabel 'microseconds (log)'
set key top left
set grid
plot '%(data)s' using 1:4 with linespoints lw 2 title 'fc-list : family | sort', \\
     '' using 1:3 with linespoints lw 2 title 'fresh fontconfig load', \\
     '' using 1:2 with linespoints lw 2 title 'fontpulse (kept answer)'
unset logscale
set logscale y
set title 'Push path: font renamed in, until its line is read'
set xlabel 'trials, sorted'
set ylabel 'milliseconds (log)'
set yrange [0.01:5000]
set key center left
plot '%(push)s' using 0:1 with linespoints lw 2 title 'fontpulse', \\
     '' using 0:2 with linespoints lw 2 title 'bare inotify watch', \\
     %(quiet)d with lines dt 2 lw 2 title 'quiet window of settings daemons'
unset multiplot
""" % {"png": os.path.join(out, "bench.png"), "data": data, "push": push,
       "quiet": QUIET_WINDOW_MS}
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def write_section(path, name, text):
    """Puts `text` between the marker comments named `name` in the document at `path`, adding
    them at its end the first time."""
    begin, end = "<!-- begin: %s -->\n" % name, "<!-- end: %s -->\n" % name
    document = open(path).read() if os.path.exists(path) else "# Performance\n"
    if begin in document and end in document.split(begin, 1)[1]:
        before, rest = document.split(begin, 1)
        after = rest.split(end, 1)[1]
        document = before + begin + text + end + after
    else:
        document = document.rstrip("\n") + "\n\n" + begin + text + end
    with open(path, "w") as out_file:
        out_file.write(document)


def machine_note(started_load, ended_load):
    return ("%d cores, load average %.1f when the run began and %.1f when it ended (other builds "
            "and tests were running), %s.\n" % (os.cpu_count(), started_load, ended_load,
                                                 time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))


def document(figures, table, quick, started_load, out):
    """The tables of this run into docs/performance.md; after a quick run, the spread of the last
    quick runs as well."""
    note = machine_note(started_load, os.getloadavg()[0])
    peers = figures["peers"]
    write_section(PERFORMANCE, "beside the peers",
                  "%s run of `make bench%s`: %s\n" % ("A quick" if quick else "A full",
                                                      " QUICK=1" if quick else "", note) +
                  peer_comparison.markdown(peer_comparison.table(peers)) + "\n" +
                  "The detection of the twelve cases:\n\n" +
                  peer_comparison.markdown(peer_comparison.matrix(peers)))
    if quick:
        kept = os.path.join(out, "quick-runs.json")
        runs = json.load(open(kept)) if os.path.exists(kept) else []
        runs = (runs + [peers])[-QUICK_RUNS_KEPT:]
        with open(kept, "w") as out_file:
            json.dump(runs, out_file)
        write_section(PERFORMANCE, "spread of quick runs",
                      "The spread of the last %d quick runs; the last: %s\n" % (len(runs), note) +
                      peer_comparison.markdown(peer_comparison.spread_rows(runs)) + "\n" +
                      "Against the targets, run by run:\n\n" +
                      "\n".join(peer_comparison.target_lines(runs)) + "\n")
    else:
        header = ("figure", "fontpulse", "baseline", "comparison", "target", "met")
        text = "| " + " | ".join(header) + " |\n" + "|---" * len(header) + "|\n"
        for row in table:
            cells = list(row[:5]) + ["" if row[5] is None else ("yes" if row[5] else "NO")]
            text += "| " + " | ".join(cells) + " |\n"
        write_section(PERFORMANCE, "every benchmark", "A full run of `make bench`: " + note + "\n" +
                      text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--catalogue-bench", required=True)
    parser.add_argument("--end-to-end", required=True)
    parser.add_argument("--test-font", required=True)
    parser.add_argument("--fontpulse", required=True)
    parser.add_argument("--gio-watcher", required=True)
    parser.add_argument("--fontconfig-poller", required=True)
    parser.add_argument("--bare-reader", required=True)
    parser.add_argument("--idle-floor", required=True)
    # A short run: the peers alone, with shorter idle spells and fewer push trials.
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    args.quick = args.quick or os.environ.get("FONTPULSE_BENCH_QUICK", "") not in ("", "0")
    os.makedirs(args.out, exist_ok=True)
    started_load = os.getloadavg()[0]
    figures = {} if args.quick else measure(args)
    figures["peers"] = peer_comparison.measure(args, args.quick)
    table = [] if args.quick else rows(figures)
    peer_rows = peer_comparison.table(figures["peers"])
    peer_matrix = peer_comparison.matrix(figures["peers"])
    with open(os.path.join(args.out, "results.json"), "w") as out_file:
        json.dump({"figures": figures,
                   "table": [dict(zip(("figure", "fontpulse", "baseline", "comparison", "target",
                                       "met"), row)) for row in table],
                   "peers": [dict([("figure", name)] + list(zip(peer_comparison.PEERS, cells)))
                             for name, cells in peer_rows],
                   "detection": [dict([("case", name)] + list(zip(peer_comparison.PEERS, cells)))
                                 for name, cells in peer_matrix]}, out_file, indent=2)
    with open(os.path.join(args.out, "peers.md"), "w") as out_file:
        out_file.write(peer_comparison.markdown(peer_rows) + "\n" +
                       peer_comparison.markdown(peer_matrix))
    document(figures, table, args.quick, started_load, args.out)
    plots = [os.path.join(args.out, "peers.png")]
    peer_comparison.plot(figures["peers"], args.out)
    if not args.quick:
        plot(figures, args.out)
        plots.append(os.path.join(args.out, "bench.png"))
        print()
        print_table(table)
    print()
    peer_comparison.print_grid(peer_rows, "beside the peers")
    peer_comparison.print_grid(peer_matrix, "detection")
    print("\nwritten: %s" % ", ".join([os.path.join(args.out, "results.json"),
                                       os.path.join(args.out, "peers.md"), PERFORMANCE] + plots))


if __name__ == "__main__":
    main()
