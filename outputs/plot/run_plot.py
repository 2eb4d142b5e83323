#!/usr/bin/env python3
"""Draws a run of the loop as a PNG on standard output, from what the tool
sends on standard input: one line of JSON (the waveform window in seconds,
the tick rate, the title, the reference's changes and the lock times), then
one packed little-endian record a sample tick: float64 time (s), int32 K,
uint16 DAC1 code, uint8 PE15 level, uint8 PE10 level.

Top: the reference against PE10 and the DAC sine over the last `window`
seconds. Bottom: K over the whole run, a second axis in hertz (K times the
tick rate over 65536), the reference's changes and the lock times marked."""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

TICK = np.dtype([("t", "<f8"), ("k", "<i4"), ("dac1", "<u2"), ("ref", "u1"), ("pe10", "u1")])


def waveforms(ax, ticks, window):
    end = ticks["t"][-1]
    shown = ticks[ticks["t"] >= end - window]
    start = shown["t"][0]
    scale, unit = (1e3, "ms") if window >= 2e-3 else (1e6, "us")
    t = (shown["t"] - start) * scale
    ax.step(t, 2.4 + 0.8 * shown["ref"], where="post", label="PE15 reference (as sampled)")
    ax.step(t, 1.2 + 0.8 * shown["pe10"], where="post", label="PE10 NCO")
    ax.step(t, shown["dac1"] / 4095.0, where="post", label="DAC1 sine (PA4)")
    ax.set_xlabel(f"{unit} from {start:.6f} s (the run's last {window * scale:.4g} {unit})")
    ax.set_yticks([])
    ax.legend(loc="upper right", fontsize="small")


def frequency_word(ax, ticks, header):
    rate = header["tick_rate"]
    stride = max(1, len(ticks) // 200000)
    ax.plot(ticks["t"][::stride], ticks["k"][::stride], linewidth=0.8, color="C0", label="K")
    ax.set_xlabel("simulated time (s)")
    ax.set_ylabel("K (phase units a tick)")
    hz = ax.secondary_yaxis("right", functions=(lambda k: k * rate / 65536, lambda f: f * 65536 / rate))
    hz.set_ylabel("NCO frequency (Hz)")
    for change in header["changes"]:
        ax.axvline(change["at"], color="grey", linestyle="--", linewidth=0.8)
        ax.annotate(change["label"], (change["at"], 1), xycoords=("data", "axes fraction"), xytext=(3, -12),
                    textcoords="offset points", fontsize="x-small", color="grey",
                    bbox={"facecolor": "white", "edgecolor": "none", "pad": 1})
    for lock in header["locks"]:
        ax.axvline(lock["at"], color="green", linestyle=":", linewidth=1)
        ax.annotate(lock["label"], (lock["at"], 0), xycoords=("data", "axes fraction"), xytext=(3, 4),
                    textcoords="offset points", fontsize="x-small", color="green",
                    bbox={"facecolor": "white", "edgecolor": "none", "pad": 1})


def main():
    stream = sys.stdin.buffer
    header = json.loads(stream.readline())
    ticks = np.frombuffer(stream.read(), dtype=TICK)
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7))
    if len(ticks) > 0:
        waveforms(top, ticks, header["window"])
        frequency_word(bottom, ticks, header)
    else:
        top.text(0.5, 0.5, "no sample tick ran", ha="center", va="center", transform=top.transAxes)
    top.set_title(header["title"])
    fig.tight_layout()
    fig.savefig(sys.stdout.buffer, format="png", dpi=100)


if __name__ == "__main__":
    main()
