#!/usr/bin/env python3
"""Draws the loop's datasheet (six panels) from the points.csv and summary.json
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


def lock_range(ax, rows, summary):
    sweep = sorted((r for r in rows if r["group"] in ("static", "edge")), key=lambda r: r["hz"])
    hz = [r["hz"] for r in sweep]
    ax.loglog(hz, [max(r["nco_hz"], 1) for r in sweep], ".", markersize=3, label="NCO mean frequency")
    ax.loglog(hz, hz, "-", linewidth=0.6, color="grey", label="reference")
    locked = [r for r in sweep if r["locked"]]
    ax.loglog([r["hz"] for r in locked], [r["nco_hz"] for r in locked], ".", markersize=3, color="green",
              label="locked")
    low, high = summary["lock_range_hz"]
    ax.axvspan(low, high, color="green", alpha=0.08)
    hl, hh = summary["hold_range_hz"]
    ax.axvline(hl, color="orange", linestyle="--", linewidth=0.8, label="hold range")
    ax.axvline(hh, color="orange", linestyle="--", linewidth=0.8)
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("NCO (Hz)")
    ax.set_title(f"lock range {low:.0f} to {high:.0f} Hz (NCO at 0 Hz drawn at 1)")
    ax.legend(fontsize="x-small")


def static_error(ax, rows):
    locked = sorted((r for r in rows if r["group"] in ("static", "edge") and r["locked"]), key=lambda r: r["hz"])
    hz = [r["hz"] for r in locked]
    ax.semilogx(hz, [r["error_ppm"] for r in locked], ".", markersize=3, label="NCO mean frequency")
    ax.semilogx(hz, [(r["K_mean"] * 100000 / 65536 - r["ref_hz"]) / r["ref_hz"] * 1e6 for r in locked], ".",
                markersize=3, label="display (mean K)")
    ax.axhline(0, color="grey", linewidth=0.5)
    ax.set_xlabel("reference (Hz)")
    ax.set_ylabel("error (ppm)")
    ax.set_title("static error, locked points")
    ax.legend(fontsize="x-small")


def ripple(ax, rows):
    locked = sorted((r for r in rows if r["group"] in ("static", "edge") and r["locked"]), key=lambda r: r["hz"])
    hz = [r["hz"] for r in locked]
    ax.semilogx(hz, [r["K_max"] - r["K_min"] for r in locked], ".", markersize=3, label="K band (units)")
    ax.semilogx(hz, [r["phase_spread_ticks"] for r in locked], ".", markersize=3, label="phase spread (ticks)")
    ax.semilogx(hz, [r["phase_offset_ticks"] for r in locked], ".", markersize=3, label="mean phase offset (ticks)")
    ax.set_xlabel("reference (Hz)")
    ax.set_title("ripple while locked")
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
    fig, axes = plt.subplots(3, 2, figsize=(13, 14))
    lock_range(axes[0][0], rows, summary)
    static_error(axes[0][1], rows)
    ripple(axes[1][0], rows)
    lock_time(axes[1][1], rows)
    duty_map(axes[2][0], rows)
    noise(axes[2][1], rows)
    fig.suptitle("tonelock: the loop's datasheet (tonelock-sim characterise)")
    fig.tight_layout()
    out = sys.argv[2] if len(sys.argv) > 2 else folder / "datasheet.png"
    fig.savefig(sys.stdout.buffer if out == "-" else out, format="png", dpi=90)


if __name__ == "__main__":
    main()
