# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT

"""Draws the flood results: logged datagrams per second and the longest stall, for Kestrune and
the plain recvfrom and recvmmsg loops, against the send rate."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def draw(results, out):
    fig, (rate_ax, stall_ax) = plt.subplots(1, 2, figsize=(10, 4))
    for name, flood in results["flood"].items():
        series = flood["series"]
        labels = [("max" if s["send_rate"] == 0 else "%dk" % (s["send_rate"] // 1000)) for s in series]
        xs = range(len(series))
        rate_ax.plot(xs, [s["plain"]["rate"] for s in series], "o--", label="plain recvfrom (%s)" % name)
        rate_ax.plot(xs, [s["mmsg"]["rate"] for s in series], "s:", label="plain recvmmsg (%s)" % name)
        rate_ax.plot(xs, [s["kestrune"]["rate"] for s in series], "o-", label="Kestrune (%s)" % name)
        stall_ax.plot(xs, [s["kestrune"]["stall_ms"] for s in series], "o-", label="Kestrune (%s)" % name)
        rate_ax.set_xticks(list(xs), labels)
        stall_ax.set_xticks(list(xs), labels)
    rate_ax.set_xlabel("send rate (datagrams/s, 4 senders)")
    rate_ax.set_ylabel("datagrams logged per second")
    rate_ax.legend(fontsize=8)
    rate_ax.grid(alpha=0.3)
    stall_ax.axhline(16, color="grey", linestyle=":", label="goal 16 ms")
    stall_ax.set_ylim(bottom=0)
    stall_ax.set_xlabel("send rate (datagrams/s, 4 senders)")
    stall_ax.set_ylabel("longest gap between 1 ms ticks (ms)")
    stall_ax.legend(fontsize=8)
    stall_ax.grid(alpha=0.3)
    fig.suptitle("Kestrune under a flood of 64-byte datagrams on loopback")
    fig.tight_layout()
    fig.savefig(out, dpi=100)
