#!/usr/bin/env python3
"""Draws the loop's datasheet (eight panels) from the points.csv and summary.json
that tonelock-sim characterise writes into DIR, as DIR/datasheet.png, or as
the file OUT when given ("-": standard output, as tonelock-sim runs it)."""
import csv
import json
import sys
from collections import defaultdict
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(folder):
    with open(folder / "points.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        for key, value in r.items():
            if key not in ("group", "reference"):
                r[key] = float(value)
    with open(folder / "summary.json") as f:
        summary = json.load(f)
    return rows, summary


def sweep_rows(rows):
    return sorted((r for r in rows if r["group"] == "static"), key=lambda r: r["hz"])


def shade(ax, summary):
    low, high = summary["lock_range_hz"]
    ax.axvspan(low, high, color="green", alpha=0.08)
    for i, (a, b) in enumerate(summary["unlocked_islands_hz"]):
        ax.axvspan(a, b, color="red", alpha=0.15, label="unlocked island" if i == 0 else None)
    hl, hh = summary["hold_range_hz"]
    ax.axvline(hl, color="orange", linestyle="--", linewidth=0.8, label="hold range")
    ax.axvline(hh, color="orange", linestyle="--", linewidth=0.8)


def lock_range(ax, rows, summary):
    sweep = sweep_rows(rows)
    hz = [r["hz"] for r in sweep]
    ax.loglog(hz, [max(r["nco_hz"], 1) for r in sweep], ".", markersize=3, label="NCO mean frequency")
    ax.loglog(hz, hz, "-", linewidth=0.6, color="grey", label="reference")
    locked = [r for r in sweep if r["locked"]]
    ax.loglog([r["hz"] for r in locked], [r["nco_hz"] for r in locked], ".", markersize=3, color="green",
              label="locked")
    shade(ax, summary)
    low, high = summary["lock_range_hz"]
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("NCO (Hz)")
    ax.set_title(f"lock range {low:.0f} to {high:.0f} Hz (NCO at 0 Hz drawn at 1)")
    ax.legend(fontsize="x-small")


def edge_detail(ax, rows, summary, low, high, title):
    """Each run of the sweep near one end, as its NCO error: locked runs on
    the band of 50 ppm, the rest off it; the islands shaded."""
    sweep = [r for r in sweep_rows(rows) if low <= r["hz"] <= high]
    for locked, colour, label in ((True, "green", "locked"), (False, "red", "not locked")):
        part = [r for r in sweep if bool(r["locked"]) == locked]
        ax.plot([r["hz"] for r in part], [min(max(r["error_ppm"], -1e4), 1e4) for r in part], ".", markersize=3,
                color=colour, label=label)
    shade(ax, summary)
    ax.set_xlim(low, high)
    ax.set_yscale("symlog", linthresh=50)
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("NCO error (ppm, cut at 10^4)")
    ax.set_title(title)
    ax.legend(fontsize="x-small")


def in_range(rows, summary):
    """The sweep's locked runs inside the lock range, which its figures describe."""
    low, high = summary["lock_range_hz"]
    return [r for r in sweep_rows(rows) if r["locked"] and low <= r["hz"] <= high]


def static_error(ax, rows, summary):
    locked = in_range(rows, summary)
    hz = [r["hz"] for r in locked]
    ax.semilogx(hz, [r["error_ppm"] for r in locked], ".", markersize=3, label="NCO mean frequency")
    ax.semilogx(hz, [(r["K_mean"] * 100000 / 65536 - r["ref_hz"]) / r["ref_hz"] * 1e6 for r in locked], ".",
                markersize=3, label="display (mean K)")
    ax.axhline(0, color="grey", linewidth=0.5)
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("error (ppm)")
    ax.set_title("static error over the lock range")
    ax.legend(fontsize="x-small")


def ripple(ax, rows, summary):
    locked = in_range(rows, summary)
    hz = [r["hz"] for r in locked]
    ax.semilogx(hz, [r["K_max"] - r["K_min"] for r in locked], ".", markersize=3, label="K band (units)")
    ax.semilogx(hz, [r["phase_spread_ticks"] for r in locked], ".", markersize=3, label="phase spread (ticks)")
    ax.semilogx(hz, [r["phase_offset_ticks"] for r in locked], ".", markersize=3, label="mean phase offset (ticks)")
    ax.set_xlabel("reference (Hz)")
    ax.set_title("ripple over the lock range")
    ax.legend(fontsize="x-small")


def lock_time(ax, rows):
    groups = defaultdict(list)
    for r in rows:
        if r["group"] == "step":
            groups[f"{r['from_hz']:.0f}->{r['hz']:.0f}"].append(r["lock_ticks"])
        elif r["group"] == "power_up":
            groups[f"0->{r['hz']:.0f}"].append(r["lock_ticks"])
    labels = list(groups)
    for i, label in enumerate(labels):
        values = [v for v in groups[label] if v >= 0]
        ax.plot([i] * len(values), values, "_", markersize=10, color="C0")
        if len(values) < len(groups[label]):
            ax.annotate("unlocked", (i, 0), fontsize="xx-small", rotation=90)
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, rotation=60, fontsize="x-small")
    ax.set_ylabel("ticks to settle")
    ax.set_title("lock time over reference phases (0 = power-up)")


def duty_map(ax, rows):
    points = [r for r in rows if r["group"] == "map"]
    hz = sorted({r["hz"] for r in points})
    duty = sorted({r["duty"] for r in points})
    grid = [[float("nan")] * len(hz) for _ in duty]
    for r in points:
        grid[duty.index(r["duty"])][hz.index(r["hz"])] = r["ratio"] if r["locked"] or r["ratio"] > 0 else 0
    image = ax.pcolormesh(range(len(hz) + 1), range(len(duty) + 1), grid, cmap="viridis", vmin=0, vmax=1.2,
                          shading="flat")
    for r in points:
        if r["locked"]:
            ax.plot(hz.index(r["hz"]) + 0.5, duty.index(r["duty"]) + 0.5, "w.", markersize=2)
    step = max(1, len(hz) // 6)
    ax.set_xticks([i + 0.5 for i in range(0, len(hz), step)])
    ax.set_xticklabels([f"{hz[i]:.0f}" for i in range(0, len(hz), step)], fontsize="x-small")
    ax.set_yticks([i + 0.5 for i in range(0, len(duty), 2)])
    ax.set_yticklabels([f"{duty[i]:.2f}" for i in range(0, len(duty), 2)], fontsize="x-small")
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("duty")
    ax.set_title("NCO / reference (dots: locked)")
    plt.colorbar(image, ax=ax, fraction=0.05)


def noise(ax, rows):
    for group, marker, label in (("jitter", "o", "jitter sigma (us)"), ("flip", "s", "flip probability")):
        by = defaultdict(lambda: defaultdict(list))
        for r in rows:
            if r["group"] == group:
                level = r["jitter_us"] if group == "jitter" else r["flip"]
                by[r["hz"]][level].append(r["locked"])
        for i, hz in enumerate(sorted(by)):
            levels = sorted(by[hz])
            share = [sum(by[hz][lv]) / len(by[hz][lv]) for lv in levels]
            ax.semilogx(levels, share, marker=marker, markersize=3, linewidth=0.8,
                        color=f"C{i}", linestyle="-" if group == "jitter" else ":",
                        label=f"{label} at {hz:.0f} Hz")
    ax.set_ylim(-0.05, 1.05)
    ax.set_xlabel("jitter sigma (us, solid) / flip probability per tick (dotted)")
    ax.set_ylabel("share of seeds locked")
    ax.set_title("noise tolerance")
    ax.legend(fontsize="xx-small")


def main():
    folder = Path(sys.argv[1])
    rows, summary = load(folder)
    fig, axes = plt.subplots(4, 2, figsize=(13, 18))
    lock_range(axes[0][0], rows, summary)
    low, high = summary["lock_range_hz"]
    edge_detail(axes[0][1], rows, summary, low * 0.9, low * 1.03, "the bottom of the lock range")
    edge_detail(axes[1][0], rows, summary, high * 0.99, 84e6 / 841 / 2, "the top, up to half the tick rate")
    static_error(axes[1][1], rows, summary)
    ripple(axes[2][0], rows, summary)
    lock_time(axes[2][1], rows)
    duty_map(axes[3][0], rows)
    noise(axes[3][1], rows)
    fig.suptitle("tonelock: the loop's datasheet (tonelock-sim characterise)")
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    out = sys.argv[2] if len(sys.argv) > 2 else folder / "datasheet.png"
    fig.savefig(sys.stdout.buffer if out == "-" else out, format="png", dpi=90)


if __name__ == "__main__":
    main()
