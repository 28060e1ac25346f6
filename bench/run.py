#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
"""Runs every benchmark and prints one table of Kestrune's figures beside their floors and the
same-field peer's. All traffic stays on 127.0.0.1; every flood is bounded in time.

usage: bench/run.py --build DIR [--short] [--json OUT] [--plot OUT.png]
"""
import argparse
import collections
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
import types

# Flooding processes for the flood figures, and the sender counts of the saturation run.
SENDERS = 4
SECONDS_FULL = 3
REPEATS = 3
SATURATION_SENDERS = [1, 2, 4, 8]
MAX_SENDERS = max(SATURATION_SENDERS)

# Figures measured for the peer and for a straightforward Qt log on this kind of machine.
PEER = {
    "flood": "17k/s, drops the rest",
    "stall": "3300 ms (3 s flood)",
    "memory": "~1000 B/row",
    "append": "QPlainTextEdit: 33-113 us/line",
    "startup": "-",
    "send": "-",
    "lookup_stall": "-",
    "lookup_lost": "-",
    "lookup_close": "-",
}


def drain(collector):
    """Drops the notices that earlier runs left at the collector (the harness sends them too)."""
    collector.setblocking(False)
    try:
        while True:
            collector.recvfrom(4096)
    except BlockingIOError:
        pass
    collector.setblocking(True)


def udp_counters():
    """System-wide UDP counters: {name: value}."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return dict(zip(rows[0][1:], map(int, rows[1][1:])))


def pinned(cpus):
    """A preexec_fn that puts the process on the CPUs `cpus` (one or a set) alone, where the
    machine has CPUs enough: the receiver on RECEIVER_CPUS, the senders on 1..N, Xvfb after them."""
    if cpus is None or (os.cpu_count() or 1) < MAX_SENDERS + 3:
        return None
    wanted = {cpus} if isinstance(cpus, int) else set(cpus)
    return lambda: os.sched_setaffinity(0, {cpu % os.cpu_count() for cpu in wanted})


# Every receiver gets the same two CPUs: its receiving thread has one to itself, and a thread of
# its own (the log's writer) does not take turns with it. The plain loops use only one of them.
RECEIVER_CPUS = (0, MAX_SENDERS + 2)


def flood(build, port, seconds, senders, rate):
    """Starts `senders` flooding processes at `rate` datagrams/s in all (0: as fast as they can)."""
    tool = os.path.join(build, "tests", "support", "udp_flood")
    each = rate / senders if rate else 0
    return [subprocess.Popen([tool, str(port), str(seconds), "64", str(each)], stdout=subprocess.PIPE, text=True,
                             preexec_fn=pinned(1 + i))
            for i in range(senders)]


def sent_by(flooders):
    return sum(int(p.communicate()[0].strip() or 0) for p in flooders)


def start_reporting(cmd, env):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env,
                            preexec_fn=pinned(RECEIVER_CPUS))
    port = int(proc.stdout.readline())
    return proc, port


def run_plain(build, seconds, senders, rate, loop="plain_recv"):
    """A plain receive loop (plain_recv: recvfrom; plain_recvmmsg: recvmmsg), the floor."""
    proc, port = start_reporting([os.path.join(build, "bench", loop), "0.5"], os.environ.copy())
    flooders = flood(build, port, seconds, senders, rate)
    sent = sent_by(flooders)
    out = json.loads(proc.communicate(timeout=60)[0])
    count = max(out["received"], 1)
    return {"sent": sent, "received": count, "rate": count / max(out["first_to_last_s"], 1e-3),
            "user_ns": out["user_cpu_s"] * 1e9 / count, "kernel_ns": out["kernel_cpu_s"] * 1e9 / count}


def gui_env(platform):
    env = os.environ.copy()
    env["QT_QPA_PLATFORM"] = platform[0]
    if platform[1]:
        env["DISPLAY"] = platform[1]
    return env


def run_harness(build, seconds, senders, rate, platform):
    proc, port = start_reporting([os.path.join(build, "bench", "flood_harness"), "0.5"], gui_env(platform))
    flooders = flood(build, port, seconds, senders, rate)
    sent = sent_by(flooders)
    out = json.loads(proc.communicate(timeout=180)[0])
    return {"sent": sent, "logged": out["logged"], "rate": out["logged"] / max(out["first_to_last_s"], 1e-3),
            "stall_ms": out["longest_gap_ms"], "rss_kib": out["rss_kib"],
            "user_ns": out["user_cpu_ns_per_datagram"], "kernel_ns": out["kernel_cpu_ns_per_datagram"],
            "allocations_per_line": out["allocations_per_line"], "notice_total": out["drop_notice_total"],
            "kernel_drops": out["kernel_drops"]}


def receivers(build, seconds, senders, rate, platform):
    """Both floors and Kestrune, one after the other, from the same number of senders."""
    return {"plain": run_plain(build, seconds, senders, rate),
            "mmsg": run_plain(build, seconds, senders, rate, "plain_recvmmsg"),
            "kestrune": run_harness(build, seconds, senders, rate, platform)}


def run_program(build, seconds, senders, rate, platform, collector):
    """The real program: its logged count is what it read, that is sent less the kernel's drops."""
    drain(collector)
    before = udp_counters()
    proc = subprocess.Popen([os.path.join(build, "src", "kestrune")], stderr=subprocess.DEVNULL, env=gui_env(platform))
    collector.settimeout(10)
    _, (_, port) = collector.recvfrom(64)
    start = time.monotonic()
    flooders = flood(build, port, seconds, senders, rate)
    sent = sent_by(flooders)
    span = time.monotonic() - start
    time.sleep(0.5)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    collector.recvfrom(256)
    dropped = udp_counters()["RcvbufErrors"] - before["RcvbufErrors"]
    return {"sent": sent, "logged": sent - dropped, "rate": (sent - dropped) / span}


def micro(build, short):
    out = subprocess.run([os.path.join(build, "bench", "bench_micro"), "--benchmark_format=json",
                          "--benchmark_min_time=%s" % ("0.02" if short else "0.5")],
                         capture_output=True, text=True, check=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def memory(build, short):
    out = json.loads(subprocess.run([os.path.join(build, "bench", "log_memory"), "100000" if short else "1000000"],
                                    capture_output=True, text=True, check=True).stdout)
    return {"lines": out["lines"], "overhead_per_line": (out["rss_growth_bytes"] - out["text_bytes"]) / out["lines"]}


def log_store(build, short):
    args = ["3000000", "1000000"] if short else []
    out = subprocess.run([os.path.join(build, "bench", "log_store")] + args,
                         capture_output=True, text=True, check=True).stdout
    # Every figure a float, whichever way it was written, as in the results file so far.
    return {k: float(v) for k, v in json.loads(out).items()}


def log_find(build, short):
    """Find over the log, whose only match is its first line, from its end: beside grep on the same lines."""
    out = subprocess.run([os.path.join(build, "bench", "log_find")] + (["2000000"] if short else []),
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def log_filter(build, short):
    """The filter by one source over a large log, beside reading every block once."""
    out = subprocess.run([os.path.join(build, "bench", "log_filter")] + (["2000000"] if short else []),
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def log_save(build, short):
    """Saving a large log as text with times shown and as JSON Lines, beside plain writes of as many bytes."""
    out = subprocess.run([os.path.join(build, "bench", "log_save")] + (["2000000"] if short else []),
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def log_view(build, short):
    """Drawing after scrolling, selecting and an arrival, at a large line count beside a short log."""
    out = subprocess.run([os.path.join(build, "bench", "log_view"), "1000000" if short else "100000000"],
                         capture_output=True, text=True, check=True, env=gui_env(("offscreen", None))).stdout
    return json.loads(out)


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def startup(cmds, collector, runs):
    """Start-up of each command in cmds, taken in turns so that both meet the same machine:
    {name: {"seconds": median, "peak_kib": median}}."""
    times = {name: [] for name in cmds}
    peaks = {name: [] for name in cmds}
    env = gui_env(("offscreen", None))
    for _ in range(runs):
        for name, cmd in cmds.items():
            drain(collector)
            begin = time.monotonic()
            proc = subprocess.Popen(cmd, stderr=subprocess.DEVNULL, env=env)
            collector.settimeout(10)
            collector.recvfrom(64)
            times[name].append(time.monotonic() - begin)
            time.sleep(0.3)
            peaks[name].append(peak_kib(proc.pid))
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
            collector.settimeout(0.5)
            try:
                collector.recvfrom(256)
            except socket.timeout:
                pass
    return {name: {"seconds": statistics.median(times[name]), "peak_kib": statistics.median(peaks[name])}
            for name in cmds}


def lookup(build, short):
    """A send to a name that no resolver answers: the window's stall and losses, and closing during it."""
    per_try, tries, runs = (1, 1, 2) if short else (5, 2, 5)
    support = os.path.join(build, "tests", "support")
    out = subprocess.run([os.path.join(build, "bench", "lookup_stall"), str(per_try), str(tries),
                          os.path.join(support, "udp_flood"), os.path.join(support, "scripted_send"), str(runs)],
                         capture_output=True, text=True, check=True, env=gui_env(("offscreen", None)), timeout=300).stdout
    return json.loads(out)


def platforms():
    """The platforms to measure on; the X display is named once its server runs."""
    return ["offscreen"] + (["xcb"] if shutil.which("Xvfb") else [])


def start_xvfb():
    """An X server on a display that it picks itself and names on its standard output."""
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            preexec_fn=pinned(MAX_SENDERS + 1))
    number = xvfb.stdout.readline().strip()
    if not number:
        xvfb.wait()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--short", action="store_true", help="a quick pass that only proves it all runs")
    parser.add_argument("--json")
    parser.add_argument("--plot")
    args = parser.parse_args()
    seconds = 0.5 if args.short else SECONDS_FULL
    senders = SENDERS

    results = {"micro": micro(args.build, args.short), "memory": memory(args.build, args.short),
               "log_store": log_store(args.build, args.short),
               "log_filter": log_filter(args.build, args.short), "log_save": log_save(args.build, args.short),
               "view": log_view(args.build, args.short), "find": log_find(args.build, args.short)}

    collector = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        collector.bind(("127.0.0.1", 19800))
    except OSError:
        sys.exit("127.0.0.1:19800 is taken; the start-up and program benchmarks need it")

    xvfb = None
    results["flood"] = {}
    rates = [0] if args.short else [20000, 50000, 100000, 200000, 400000, 0]
    for kind in platforms():
        platform = (kind, None)
        if kind == "xcb":
            xvfb, display = start_xvfb()
            platform = (kind, display)
        name = kind if kind == "offscreen" else "Xvfb"
        series = []
        for rate in rates:
            series.append(dict(send_rate=rate, **receivers(args.build, seconds, senders, rate, platform)))
        # The flood figures move from run to run: the top point is taken REPEATS times, and the
        # run with the median ratio to the recvfrom loop stands for it, the others' ratios beside.
        if not args.short:
            runs = [series[-1]] + [dict(send_rate=0, **receivers(args.build, seconds, senders, 0, platform))
                                   for _ in range(REPEATS - 1)]
            ratio = lambda run: run["kestrune"]["rate"] / run["plain"]["rate"]
            runs.sort(key=ratio)
            series[-1] = dict(runs[len(runs) // 2], ratios=[round(ratio(run), 2) for run in runs])
        program = run_program(args.build, seconds, senders, 0, platform, collector)
        results["flood"][name] = {"series": series, "program": program}
        # More senders than the plain loop can take: where each receiver stops keeping up.
        if not args.short:
            results["flood"][name]["saturation"] = [dict(senders=n, **receivers(args.build, seconds, n, 0, platform))
                                                    for n in SATURATION_SENDERS]
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
            xvfb = None

    runs = 2 if args.short else 15
    results["startup"] = startup({"kestrune": [os.path.join(args.build, "src", "kestrune")],
                                  "floor": [os.path.join(args.build, "bench", "startup_floor")]}, collector, runs)
    collector.close()
    results["lookup"] = lookup(args.build, args.short)

    print_table(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    if args.plot:
        import plot
        plot.draw(results, args.plot)


# The table. Each Row is one line of it; a cell is either its text as it stands or a pair
# (format, get), where get(s) gives the value, or the tuple of values, that the format takes from
# the names in s. A Group repeats its rows once for each dict of names that its each(s) gives,
# those names added to s; an empty list leaves them out. Adding a figure is adding a Row.
HEAD = ("figure", "Kestrune", "floor", "ratio", "goal", "peer")
Row = collections.namedtuple("Row", "label kestrune floor ratio goal peer", defaults=("",) * 5)
Group = collections.namedtuple("Group", "each rows")


def platforms_of(s):
    """The names for each platform's rows: its flood results f, their top point, and its three receivers."""
    names = []
    for name, f in s.r["flood"].items():
        top = f["series"][-1]
        names.append(dict(name=name, f=f, top=top, k=top["kestrune"], plain=top["plain"], mmsg=top["mmsg"]))
    return names


FLOOD_ROWS = [
    Row(("1. logged/s under flood (%s, %d senders)", lambda s: (s.name, SENDERS)), ("%.0f", lambda s: s.k["rate"]),
        ("recvfrom loop %.0f", lambda s: s.plain["rate"]), ("%.2f", lambda s: s.k["rate"] / s.plain["rate"]),
        ">= 1.0", PEER["flood"]),
    Group(lambda s: [dict(ratios=s.top["ratios"])] if "ratios" in s.top else [], [
        Row(("   ratios of %d runs", lambda s: len(s.ratios)),
            ratio=("%s", lambda s: " ".join("%.2f" % x for x in s.ratios))),
    ]),
    Row("   the same against the recvmmsg loop", ("%.0f", lambda s: s.k["rate"]),
        ("recvmmsg loop %.0f", lambda s: s.mmsg["rate"]), ("%.2f", lambda s: s.k["rate"] / s.mmsg["rate"])),
    Row("   sent by the flood (Kestrune's run / floors' runs)", ("%d", lambda s: s.k["sent"]),
        ("%d / %d", lambda s: (s.plain["sent"], s.mmsg["sent"]))),
    Group(lambda s: [dict(who=s.k, who_name="Kestrune"), dict(who=s.plain, who_name="recvfrom loop"),
                     dict(who=s.mmsg, who_name="recvmmsg loop")], [
        Row(("   ns per datagram, user + kernel (%s)", lambda s: s.who_name),
            ("%.0f + %.0f", lambda s: (s.who["user_ns"], s.who["kernel_ns"]))),
    ]),
    Row("   heap allocations per logged line", ("%.3f", lambda s: s.k["allocations_per_line"]),
        goal="0 on the receive path"),
    Row("   drop notices' total vs the system's drops", ("%d", lambda s: s.k["notice_total"]),
        ("kernel %d", lambda s: s.k["kernel_drops"]),
        ("%s", lambda s: "equal" if s.k["notice_total"] == s.k["kernel_drops"] else "DIFFER"), "equal"),
    Row(("   real program, from counters (%s)", lambda s: s.name), ("%.0f", lambda s: s.f["program"]["rate"]),
        ratio=("%.2f", lambda s: s.f["program"]["rate"] / s.plain["rate"])),
    Row(("2. longest GUI stall (%s)", lambda s: s.name), ("%d ms", lambda s: s.k["stall_ms"]), goal="<= 16 ms",
        peer=PEER["stall"]),
    Group(lambda s: [dict(point=point) for point in s.f.get("saturation", [])], [
        Row(("   saturation, %d senders (%s): sent/s -> received/s", lambda s: (s.point["senders"], s.name)),
            ("Kestrune %.0f", lambda s: s.point["kestrune"]["rate"]),
            ("recvfrom %.0f, recvmmsg %.0f", lambda s: (s.point["plain"]["rate"], s.point["mmsg"]["rate"])),
            ("%.2f", lambda s: s.point["kestrune"]["rate"] / s.point["plain"]["rate"]),
            peer=("sent %.0f/s", lambda s: s.point["kestrune"]["sent"] / SECONDS_FULL)),
    ]),
]

# The store's line count, as three labels end.
STORE_LINES = ("%.0fM lines", lambda s: s.st["lines"] / 1e6)
FILTER_LINES = ("%.0fM lines", lambda s: s.flt["lines"] / 1e6)

TABLE = [
    Group(platforms_of, FLOOD_ROWS),
    Row("3. memory per line beyond its bytes", ("%.1f B", lambda s: s.mem["overhead_per_line"]),
        ("at %d lines", lambda s: s.mem["lines"]), goal="<= 64 B", peer=PEER["memory"]),
    Row("4. append per line, 1M vs empty",
        ("%.0f / %.0f ns", lambda s: (s.append_full["cpu_time"] / 3, s.append_empty["cpu_time"] / 3)),
        ratio=("%.2f", lambda s: s.append_full["cpu_time"] / s.append_empty["cpu_time"]), goal="<= 1.2",
        peer=PEER["append"]),
    Row("   store append per line (user/sys)",
        ("%.0f ns (%.0f/%.0f)",
         lambda s: (s.st["append_new_ns"], s.st["append_new_user_ns"], s.st["append_new_sys_ns"])),
        ("in-memory %.0f ns (%.0f/%.0f)",
         lambda s: (s.st["append_old_ns"], s.st["append_old_user_ns"], s.st["append_old_sys_ns"])),
        ("%.2f", lambda s: s.st["append_new_ns"] / s.st["append_old_ns"]), "<= 1.0"),
    Row(("   store resident growth at " + STORE_LINES[0], STORE_LINES[1]),
        ("%.1f MiB", lambda s: s.st["rss_growth_mib"]), "empty store", goal="<= 64 MiB"),
    Row("   store file bytes per line", ("%.1f B", lambda s: s.st["disk_bytes_per_line"]),
        ("text %.1f B", lambda s: s.st["text_bytes_per_line"]),
        ("%.2f", lambda s: s.st["disk_bytes_per_line"] / s.st["text_bytes_per_line"])),
    Row("   times, sizes, places per line: memory / file",
        ("%.1f / %.2f B", lambda s: (s.st["facts_memory_bytes_per_line"], s.st["facts_file_bytes_per_line"])),
        ("line's own %.1f B, in file %.1f B",
         lambda s: (s.st["text_bytes_per_line"], s.st["file_bytes_per_line_without_facts"])),
        goal="<= 4 B"),
    Row(("   top screenful at " + STORE_LINES[0], STORE_LINES[1]), ("%.2f ms", lambda s: s.st["top_screen_ms"]),
        goal="<= 16 ms"),
    Row(("   line by number at " + STORE_LINES[0], STORE_LINES[1]), ("%.3f ms", lambda s: s.st["random_line_ms"])),
    Row("   save", ("%.0f MB/s", lambda s: s.st["save_mb_per_s"]),
        ("plain write %.0f MB/s", lambda s: s.st["plain_write_mb_per_s"]),
        ("%.2f", lambda s: s.st["save_mb_per_s"] / s.st["plain_write_mb_per_s"]), ">= 200 MB/s"),
    Row("   resident after F9", ("%+.1f MiB", lambda s: s.st["rss_after_clear_mib"]), "empty store", goal="<= 8 MiB"),
    Row("   files left after F9 / texts that strings finds",
        ("%d / %d", lambda s: (s.st["files_after_clear"],
                               s.st.get("strings_found_texts", s.st.get("readable_texts_in_file", 0)))),
        goal="0 / 0"),
    Row(("   filter by source: first screen at " + FILTER_LINES[0], FILTER_LINES[1]),
        ("%.1f ms", lambda s: s.flt["first_screen_ms"]), goal="<= 100 ms"),
    Row("   filter by source: whole log counted", ("%.0f ms", lambda s: s.flt["complete_ms"]),
        ("read once %.0f ms", lambda s: s.flt["read_floor_ms"]),
        ("%.2f", lambda s: s.flt["complete_ms"] / s.flt["read_floor_ms"]), "<= 5 s"),
    Row("   filter CPU per line (user/sys)",
        ("%.0f/%.0f ns", lambda s: (s.flt["filter_user_ns_per_line"], s.flt["filter_sys_ns_per_line"])),
        ("read once %.0f/%.0f ns", lambda s: (s.flt["floor_user_ns_per_line"], s.flt["floor_sys_ns_per_line"])),
        ("%.2f", lambda s: s.flt["filter_user_ns_per_line"] / s.flt["floor_user_ns_per_line"])),
    Row("   filter: GUI thread's longest stall", ("%.1f ms", lambda s: s.flt["gui_longest_gap_ms"]), goal="<= 16 ms"),
    Row("   filter memory / resident growth",
        ("%.2f / %.1f MiB", lambda s: (s.flt["filter_memory_mib"], s.flt["rss_growth_mib"])), goal="<= 8 MiB"),
    Row("   resident left once the filter is gone", ("%+.1f MiB", lambda s: s.flt["rss_after_destroy_mib"]),
        "before the filter"),
    Row("   next or previous shown line, slowest", ("%.1f us", lambda s: s.flt["next_max_us"]), goal="< 1 ms"),
    Row("5. start-up to start notice", ("%.0f ms", lambda s: s.start["kestrune"]["seconds"] * 1000),
        ("floor %.0f ms", lambda s: s.start["floor"]["seconds"] * 1000),
        ("%.2f", lambda s: s.start["kestrune"]["seconds"] / s.start["floor"]["seconds"]), "<= 1.2", PEER["startup"]),
    Row("   peak memory at start", ("%d KiB", lambda s: s.start["kestrune"]["peak_kib"]),
        ("floor %d KiB", lambda s: s.start["floor"]["peak_kib"]),
        ("%.2f", lambda s: s.start["kestrune"]["peak_kib"] / s.start["floor"]["peak_kib"]), "<= 1.2"),
    Row("6. SendLine vs raw sendto", ("%.0f/s", lambda s: s.m["BM_SendLine"]["items_per_second"]),
        ("raw %.0f/s", lambda s: s.m["BM_RawSendto"]["items_per_second"]),
        ("%.2f", lambda s: s.m["BM_SendLine"]["items_per_second"] / s.m["BM_RawSendto"]["items_per_second"]),
        ">= 0.8", PEER["send"]),
    Row("   line reader, 64-byte datagram", ("%.0f ns", lambda s: s.m["BM_ReadLine"]["cpu_time"])),
    Row("   line splitter, 64-byte datagram", ("%.0f ns", lambda s: s.m["BM_LineSplitter"]["cpu_time"]),
        ratio=("%.2f", lambda s: s.m["BM_LineSplitter"]["cpu_time"] / s.m["BM_ReadLine"]["cpu_time"])),
    Group(lambda s: [dict(d=s.m["BM_Dispatch/0"], into="", allocations_goal="0"),
                     dict(d=s.m["BM_Dispatch/1"], into=", into a log", allocations_goal="")], [
        Row(("   dispatch, datagrams/s from loopback%s", lambda s: s.into),
            ("%.0f/s", lambda s: s.d["items_per_second"])),
        Row(("   heap allocations per line, dispatch%s", lambda s: s.into),
            ("%.3f", lambda s: s.d["allocations_per_line"]), goal=("%s", lambda s: s.allocations_goal)),
    ]),
    Row("   port text parse", ("%.1f ns", lambda s: s.m["BM_PortText"]["cpu_time"] / 4)),
    Row(("7. longest stall, %g s unanswered look-up", lambda s: s.lk["lookup_seconds"]),
        ("%d ms", lambda s: s.look["stall_ms"]), ("dotted send %d ms", lambda s: s.base["stall_ms"]),
        ("%.2f", lambda s: s.look["stall_ms"] / max(s.base["stall_ms"], 1)), "<= 16 ms", PEER["lookup_stall"]),
    Row("   lost of 20,000/s during it", ("%d of %d", lambda s: (s.look["sent"] - s.look["logged"], s.look["sent"])),
        ("dotted send %d of %d", lambda s: (s.base["sent"] - s.base["logged"], s.base["sent"])), goal="0",
        peer=PEER["lookup_lost"]),
    Row("   user / kernel per datagram", ("%.1f / %.1f us", lambda s: (s.look["user_us"], s.look["system_us"])),
        ("dotted send %.1f / %.1f us", lambda s: (s.base["user_us"], s.base["system_us"])),
        ("%.2f", lambda s: s.look["user_us"] / max(s.base["user_us"], 1e-3))),
    Row("8. close during look-up to process end",
        ("%d ms (max %d)", lambda s: (s.close["ended_ms"], s.close["ended_max_ms"])),
        ("dotted send %d ms", lambda s: s.close["floor_ended_ms"]),
        ("%.2f", lambda s: s.close["ended_ms"] / max(s.close["floor_ended_ms"], 1)), "<= 600 ms", PEER["lookup_close"]),
    Row("   stop notices, after", ("%d, %d ms", lambda s: (s.close["notices"], s.close["notice_ms"])),
        ("dotted send %d ms", lambda s: s.close["floor_notice_ms"]), goal="1"),
    Group(lambda s: [dict(action=action, large=s.v["large"][key], small=s.v["floor"][key])
                     for key, action in (("top_and_bottom", "Ctrl+Home / Ctrl+End"), ("wheel", "wheel notch"),
                                         ("page", "Page Up/Down"), ("select_drag", "selecting by drag"),
                                         ("select_keys", "selecting by Shift+arrow"),
                                         ("arrival", "an arrival, following"),
                                         ("find_typing", "a key typed into find, searching"),
                                         ("filter_start", "a filter started"))], [
        Row(("9. %s, drawn, at %d lines", lambda s: (s.action, s.v["large"]["lines"])),
            ("max %.2f ms (user %.0f / sys %.0f us)",
             lambda s: (s.large["max_ms"], s.large["user_us"], s.large["sys_us"])),
            ("%d lines %.2f ms", lambda s: (s.v["floor"]["lines"], s.small["max_ms"])),
            ("%.2f", lambda s: s.large["median_ms"] / s.small["median_ms"]), "<= 16 ms"),
    ]),
    Group(lambda s: [dict(kind=kind, grep=grep, f={k[len(kind) + 1:]: v for k, v in s.fd.items()
                                                   if k.startswith(kind + "_")})
                     for kind, grep in (("plain", "grep -F -c"), ("regex", "grep -E -c"))], [
        Row(("10. find %s, wrapping to the first of %.0fM lines: found / counted", lambda s: (s.kind, s.fd["lines"] / 1e6)),
            ("%.3f / %.3f s", lambda s: (s.f["found_s"], s.f["counted_s"])),
            ("%s %.3f s", lambda s: (s.grep, s.f["grep_s"])), ("%.2f", lambda s: s.f["ratio"]), "<= 2, <= 2 s"),
        Row(("    CPU per line, user / kernel (%s)", lambda s: s.kind),
            ("%.1f / %.1f ns", lambda s: (s.f["user_ns_per_line"], s.f["kernel_ns_per_line"])),
            ("grep %.1f / %.1f ns", lambda s: (s.f["grep_user_ns_per_line"], s.f["grep_kernel_ns_per_line"]))),
    ]),
    Row("    longest GUI stall during a find", ("%d ms", lambda s: s.fd["stall_ms"]), goal="<= 16 ms"),
    Group(lambda s: [dict(form=form, f={k[len(key) + 1:]: v for k, v in s.sv.items() if k.startswith(key + "_")})
                     for key, form in (("text", "as text, times shown"), ("json", "as JSON Lines"))], [
        Row(("11. save %.0fM lines %s", lambda s: (s.sv["lines"] / 1e6, s.form)),
            ("%.0f MB/s (%.2f GB)", lambda s: (s.f["mb_per_s"], s.f["bytes"] / 1e9)),
            ("write+fsync %.0f MB/s", lambda s: s.f["plain_mb_per_s"]), ("%.2f", lambda s: s.f["ratio"]),
            ">= 200 MB/s"),
        Row("    user CPU per line / longest GUI stall",
            ("%.0f ns / %d ms", lambda s: (s.f["user_ns_per_line"], s.f["stall_ms"])), goal="<= 16 ms"),
    ]),
    Row("   screen reader's text after an arrival", ("%.3f ms", lambda s: s.v["large"]["reader_max_ms"]),
        ("%.3f ms", lambda s: s.v["floor"]["reader_max_ms"]), goal="< 1 ms"),
]


def table_names(r):
    """The names that the rows read, for all results r."""
    m, lk = r["micro"], r["lookup"]
    return types.SimpleNamespace(r=r, m=m, append_empty=m["BM_LogAppend/0"], append_full=m["BM_LogAppend/1000000"],
                                 mem=r["memory"], st=r["log_store"], start=r["startup"], lk=lk, look=lk["lookup"],
                                 base=lk["floor"], close=lk["close"], v=r["view"], fd=r["find"],
                                 flt=r["log_filter"], sv=r["log_save"])


def cell_text(cell, s):
    if isinstance(cell, str):
        return cell
    form, get = cell
    return form % get(s)


def table_rows(entries, s):
    for entry in entries:
        if isinstance(entry, Group):
            for names in entry.each(s):
                yield from table_rows(entry.rows, types.SimpleNamespace(**{**vars(s), **names}))
        else:
            yield tuple(cell_text(cell, s) for cell in entry)


def print_table(r):
    rows = list(table_rows(TABLE, table_names(r)))
    widths = [max(len(row[i]) for row in rows + [HEAD]) for i in range(len(HEAD))]
    for row in [HEAD, tuple("-" * w for w in widths)] + rows:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)))


if __name__ == "__main__":
    main()
