#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
"""Runs every benchmark and prints one table of Kestrune's figures beside their floors and the
same-field peer's. All traffic stays on 127.0.0.1; every flood is bounded in time.

usage: bench/run.py --build DIR [--short] [--json OUT] [--plot OUT.png]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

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
               "view": log_view(args.build, args.short)}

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


def print_table(r):
    m = r["micro"]
    rows = []
    for name, f in r["flood"].items():
        top = f["series"][-1]
        k, plain, mmsg = top["kestrune"], top["plain"], top["mmsg"]
        ratio = k["rate"] / plain["rate"]
        rows.append(("1. logged/s under flood (%s, %d senders)" % (name, SENDERS), "%.0f" % k["rate"],
                     "recvfrom loop %.0f" % plain["rate"], "%.2f" % ratio, ">= 1.0", PEER["flood"]))
        if "ratios" in top:
            rows.append(("   ratios of %d runs" % len(top["ratios"]), "", "", " ".join("%.2f" % x for x in top["ratios"]),
                         "", ""))
        rows.append(("   the same against the recvmmsg loop", "%.0f" % k["rate"], "recvmmsg loop %.0f" % mmsg["rate"],
                     "%.2f" % (k["rate"] / mmsg["rate"]), "", ""))
        rows.append(("   sent by the flood (Kestrune's run / floors' runs)", "%d" % k["sent"],
                     "%d / %d" % (plain["sent"], mmsg["sent"]), "", "", ""))
        for who, label in ((k, "Kestrune"), (plain, "recvfrom loop"), (mmsg, "recvmmsg loop")):
            rows.append(("   ns per datagram, user + kernel (%s)" % label,
                         "%.0f + %.0f" % (who["user_ns"], who["kernel_ns"]), "", "", "", ""))
        rows.append(("   heap allocations per logged line", "%.3f" % k["allocations_per_line"], "", "", "0 on the receive path", ""))
        rows.append(("   drop notices' total vs the system's drops", "%d" % k["notice_total"],
                     "kernel %d" % k["kernel_drops"], "%s" % ("equal" if k["notice_total"] == k["kernel_drops"] else "DIFFER"),
                     "equal", ""))
        rows.append(("   real program, from counters (%s)" % name, "%.0f" % f["program"]["rate"],
                     "", "%.2f" % (f["program"]["rate"] / plain["rate"]), "", ""))
        rows.append(("2. longest GUI stall (%s)" % name, "%d ms" % k["stall_ms"], "", "",
                     "<= 16 ms", PEER["stall"]))
        for point in f.get("saturation", []):
            rows.append(("   saturation, %d senders (%s): sent/s -> received/s" % (point["senders"], name),
                         "Kestrune %.0f" % point["kestrune"]["rate"],
                         "recvfrom %.0f, recvmmsg %.0f" % (point["plain"]["rate"], point["mmsg"]["rate"]),
                         "%.2f" % (point["kestrune"]["rate"] / point["plain"]["rate"]),
                         "", "sent %.0f/s" % (point["kestrune"]["sent"] / SECONDS_FULL)))
    mem = r["memory"]
    rows.append(("3. memory per line beyond its bytes", "%.1f B" % mem["overhead_per_line"],
                 "at %d lines" % mem["lines"], "", "<= 64 B", PEER["memory"]))
    empty, full = m["BM_LogAppend/0"], m["BM_LogAppend/1000000"]
    per_line = lambda b: b["cpu_time"] / 3
    rows.append(("4. append per line, 1M vs empty", "%.0f / %.0f ns" % (per_line(full), per_line(empty)), "",
                 "%.2f" % (full["cpu_time"] / empty["cpu_time"]), "<= 1.2", PEER["append"]))
    st = r["log_store"]
    lines = "%.0fM lines" % (st["lines"] / 1e6)
    rows.append(("   store append per line (user/sys)", "%.0f ns (%.0f/%.0f)" % (st["append_new_ns"], st["append_new_user_ns"], st["append_new_sys_ns"]),
                 "in-memory %.0f ns (%.0f/%.0f)" % (st["append_old_ns"], st["append_old_user_ns"], st["append_old_sys_ns"]),
                 "%.2f" % (st["append_new_ns"] / st["append_old_ns"]), "<= 1.0", ""))
    rows.append(("   store resident growth at " + lines, "%.1f MiB" % st["rss_growth_mib"], "empty store", "",
                 "<= 64 MiB", ""))
    rows.append(("   store file bytes per line", "%.1f B" % st["disk_bytes_per_line"],
                 "text %.1f B" % st["text_bytes_per_line"], "%.2f" % (st["disk_bytes_per_line"] / st["text_bytes_per_line"]), "", ""))
    rows.append(("   top screenful at " + lines, "%.2f ms" % st["top_screen_ms"], "", "", "<= 16 ms", ""))
    rows.append(("   line by number at " + lines, "%.3f ms" % st["random_line_ms"], "", "", "", ""))
    rows.append(("   save", "%.0f MB/s" % st["save_mb_per_s"], "plain write %.0f MB/s" % st["plain_write_mb_per_s"],
                 "%.2f" % (st["save_mb_per_s"] / st["plain_write_mb_per_s"]), ">= 200 MB/s", ""))
    rows.append(("   resident after F9", "%+.1f MiB" % st["rss_after_clear_mib"], "empty store", "", "<= 8 MiB", ""))
    rows.append(("   files left after F9 / texts that strings finds", "%d / %d" % (
        st["files_after_clear"], st.get("strings_found_texts", st.get("readable_texts_in_file", 0))), "", "", "0 / 0", ""))
    s = r["startup"]
    rows.append(("5. start-up to start notice", "%.0f ms" % (s["kestrune"]["seconds"] * 1000),
                 "floor %.0f ms" % (s["floor"]["seconds"] * 1000),
                 "%.2f" % (s["kestrune"]["seconds"] / s["floor"]["seconds"]), "<= 1.2", PEER["startup"]))
    rows.append(("   peak memory at start", "%d KiB" % s["kestrune"]["peak_kib"], "floor %d KiB" % s["floor"]["peak_kib"],
                 "%.2f" % (s["kestrune"]["peak_kib"] / s["floor"]["peak_kib"]), "<= 1.2", ""))
    send, raw = m["BM_SendLine"], m["BM_RawSendto"]
    rows.append(("6. SendLine vs raw sendto", "%.0f/s" % send["items_per_second"], "raw %.0f/s" % raw["items_per_second"],
                 "%.2f" % (send["items_per_second"] / raw["items_per_second"]), ">= 0.8", PEER["send"]))
    rows.append(("   line reader, 64-byte datagram", "%.0f ns" % m["BM_ReadLine"]["cpu_time"], "", "", "", ""))
    rows.append(("   line splitter, 64-byte datagram", "%.0f ns" % m["BM_LineSplitter"]["cpu_time"], "",
                 "%.2f" % (m["BM_LineSplitter"]["cpu_time"] / m["BM_ReadLine"]["cpu_time"]), "", ""))
    for arg, label in (("0", ""), ("1", ", into a log")):
        d = m["BM_Dispatch/" + arg]
        rows.append(("   dispatch, datagrams/s from loopback%s" % label, "%.0f/s" % d["items_per_second"], "", "", "", ""))
        rows.append(("   heap allocations per line, dispatch%s" % label, "%.3f" % d["allocations_per_line"], "", "",
                     "0" if arg == "0" else "", ""))
    rows.append(("   port text parse", "%.1f ns" % (m["BM_PortText"]["cpu_time"] / 4), "", "", "", ""))
    lk = r["lookup"]
    look, base = lk["lookup"], lk["floor"]
    rows.append(("7. longest stall, %g s unanswered look-up" % lk["lookup_seconds"], "%d ms" % look["stall_ms"],
                 "dotted send %d ms" % base["stall_ms"], "%.2f" % (look["stall_ms"] / max(base["stall_ms"], 1)),
                 "<= 16 ms", PEER["lookup_stall"]))
    rows.append(("   lost of 20,000/s during it", "%d of %d" % (look["sent"] - look["logged"], look["sent"]),
                 "dotted send %d of %d" % (base["sent"] - base["logged"], base["sent"]), "", "0", PEER["lookup_lost"]))
    rows.append(("   user / kernel per datagram", "%.1f / %.1f us" % (look["user_us"], look["system_us"]),
                 "dotted send %.1f / %.1f us" % (base["user_us"], base["system_us"]),
                 "%.2f" % (look["user_us"] / max(base["user_us"], 1e-3)), "", ""))
    close = lk["close"]
    rows.append(("8. close during look-up to process end", "%d ms (max %d)" % (close["ended_ms"], close["ended_max_ms"]),
                 "dotted send %d ms" % close["floor_ended_ms"],
                 "%.2f" % (close["ended_ms"] / max(close["floor_ended_ms"], 1)), "<= 100 ms", PEER["lookup_close"]))
    rows.append(("   stop notices, after", "%d, %d ms" % (close["notices"], close["notice_ms"]),
                 "dotted send %d ms" % close["floor_notice_ms"], "", "1", ""))

    v = r["view"]
    for key, label in (("top_and_bottom", "Ctrl+Home / Ctrl+End"), ("wheel", "wheel notch"), ("page", "Page Up/Down"),
                       ("select_drag", "selecting by drag"), ("select_keys", "selecting by Shift+arrow"),
                       ("arrival", "an arrival, following")):
        big, floor = v["large"][key], v["floor"][key]
        rows.append(("9. %s, drawn, at %d lines" % (label, v["large"]["lines"]),
                     "max %.2f ms (user %.0f / sys %.0f us)" % (big["max_ms"], big["user_us"], big["sys_us"]),
                     "%d lines %.2f ms" % (v["floor"]["lines"], floor["max_ms"]),
                     "%.2f" % (big["median_ms"] / floor["median_ms"]), "<= 16 ms", ""))
    rows.append(("   screen reader's text after an arrival", "%.3f ms" % v["large"]["reader_max_ms"],
                 "%.3f ms" % v["floor"]["reader_max_ms"], "", "< 1 ms", ""))

    head = ("figure", "Kestrune", "floor", "ratio", "goal", "peer")
    widths = [max(len(str(row[i])) for row in rows + [head]) for i in range(len(head))]
    for row in [head, tuple("-" * w for w in widths)] + rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(row, widths)))


if __name__ == "__main__":
    main()
