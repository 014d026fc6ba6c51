#!/usr/bin/env python3
"""plot.py - draws the plots of a kel_compare run and, on request, puts its
summary tables into the performance page (docs/performance.md).

    plot.py RESULTS [--page docs/performance.md]
    plot.py RESULTS --parallel

RESULTS is kel_compare's output folder (comparison.csv, summary.md,
parallel.csv). Writes into it:
  time_vs_entries.png  time of every method against the entries of A + A'
  time_per_entry.png   kel's time per entry against n, both index widths
  fill_ratio.png       nonzeros of L and flops of every method relative to kel
  parallel_speedup.png kel_order_parallel's speedup over kel_order against
                       the threads, on the cases of 10^6 rows and more, or
                       the largest of a shorter run (when parallel.csv is
                       there; with --parallel, this alone)
With --page, the text between the lines
  <!-- performance summary: begin -->  and  <!-- performance summary: end -->
of that file is replaced by summary.md.
"""
import argparse
import csv
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import (FuncFormatter, LogLocator,  # noqa: E402
                               NullFormatter)

METHODS = [
    ("kel_order", "kel, 32-bit", "tab:blue", "o"),
    ("kel_l_order", "kel, 64-bit", "tab:cyan", "s"),
    ("METIS_NodeND", "METIS nested dissection", "tab:red", "^"),
    ("genmmd", "multiple minimum degree (libmetis)", "tab:green", "v"),
]
FAMILIES = [
    ("grid2d-5", "2D 5-point"),
    ("grid2d-9", "2D 9-point"),
    ("grid3d-7", "3D 7-point"),
    ("grid3d-27", "3D 27-point"),
    ("band-5", "band, half-bandwidth 5"),
    ("random-6", "random, 6 per row"),
    ("power-law-3", "power-law"),
]
FAMILY_COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red",
                  "tab:purple", "tab:brown", "tab:pink"]
BEGIN = "<!-- performance summary: begin -->"
END = "<!-- performance summary: end -->"


def number(text):
    try:
        value = float(text)
    except ValueError:
        return math.nan
    return value


def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        for key in ("n", "nnz", "entries", "median_s", "ns_per_entry",
                    "fill_ratio", "flops_ratio"):
            row[key] = number(row[key])
    return [r for r in rows if r["status"] == "ok"]


def plain_log(axis):
    """Ticks at 1, 2 and 5 times the powers of ten, written plainly."""
    axis.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    axis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_formatter(NullFormatter())


def finish(fig, ax_list, path):
    for ax in ax_list:
        ax.grid(True, which="major", alpha=0.4)
        ax.grid(True, which="minor", alpha=0.12)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def time_vs_entries(rows, path):
    fig, ax = plt.subplots(figsize=(9, 6.2))
    for method, label, colour, marker in METHODS:
        pts = [(r["entries"], r["median_s"]) for r in rows
               if r["method"] == method and r["entries"] > 0
               and r["median_s"] > 0]
        if not pts:
            continue
        ax.scatter([p[0] for p in pts], [p[1] for p in pts], s=22,
                   marker=marker, color=colour, alpha=0.75,
                   label=f"{label} ({len(pts)} cases)")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("off-diagonal entries of A + A'")
    ax.set_ylabel("time of the ordering call (s), median")
    ax.set_title("Ordering time, corpus and generated families")
    ax.legend(loc="upper left")
    finish(fig, [ax], path)


def time_per_entry(rows, path):
    fig, axes = plt.subplots(1, 2, figsize=(12, 5.4), sharey=True)
    for ax, method, title in ((axes[0], "kel_order", "kel_order (32-bit)"),
                              (axes[1], "kel_l_order", "kel_l_order (64-bit)")):
        for (family, label), colour in zip(FAMILIES, FAMILY_COLOURS):
            pts = sorted((r["n"], r["ns_per_entry"]) for r in rows
                         if r["method"] == method and r["family"] == family
                         and r["ns_per_entry"] > 0)
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], "o-",
                        color=colour, label=label, markersize=4)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("rows n")
        ax.set_title(title)
    plain_log(axes[0].yaxis)
    axes[0].set_ylabel("time per entry of A + A' (ns)")
    axes[1].legend(loc="upper left", fontsize=9)
    finish(fig, axes, path)


def fill_ratio(rows, path):
    fig, axes = plt.subplots(2, 2, figsize=(12, 8.4), sharex=True,
                             sharey="row")
    peers = (("METIS_NodeND", "METIS nested dissection"),
             ("genmmd", "multiple minimum degree"))
    for col, (method, title) in enumerate(peers):
        for row_index, (key, what) in enumerate(
                (("fill_ratio", "nonzeros of L"), ("flops_ratio", "flops"))):
            ax = axes[row_index][col]
            corpus = [(r["n"], r[key]) for r in rows
                      if r["method"] == method and r["family"] == "corpus"
                      and r[key] > 0]
            if corpus:
                ax.scatter([p[0] for p in corpus], [p[1] for p in corpus],
                           s=18, color="0.55", marker="D", alpha=0.7,
                           label="corpus matrices")
            for (family, label), colour in zip(FAMILIES, FAMILY_COLOURS):
                pts = sorted((r["n"], r[key]) for r in rows
                             if r["method"] == method
                             and r["family"] == family and r[key] > 0)
                if pts:
                    ax.plot([p[0] for p in pts], [p[1] for p in pts], "o-",
                            color=colour, label=label, markersize=4)
            ax.axhline(1.0, color="black", linewidth=1)
            ax.set_xscale("log")
            ax.set_yscale("log")
            plain_log(ax.yaxis)
            ax.set_title(f"{title}: {what} / kel's")
            if row_index == 1:
                ax.set_xlabel("rows n")
            if col == 0:
                ax.set_ylabel(f"{what}, relative to kel (below 1: less)")
    handles, labels = axes[0][1].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9)
    for ax in (a for line in axes for a in line):
        ax.grid(True, which="major", alpha=0.4)
        ax.grid(True, which="minor", alpha=0.12)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def parallel_speedup(path, out):
    """Speedup against threads, one line per case of 10^6 rows and more."""
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(f)
                if r["method"].startswith("kel_order_parallel/")
                and r["status"] == "ok"]
    # The cases of 10^6 rows and more; in a run without them (--quick),
    # those within a factor of 3 of the largest.
    sizes = [number(r["n"]) for r in rows if number(r["speedup"]) > 0]
    if not sizes:
        return False
    least = 0.999e6 if max(sizes) >= 0.999e6 else max(sizes) / 3
    cases = {}
    for r in rows:
        n, speedup = number(r["n"]), number(r["speedup"])
        if n >= least and speedup > 0:
            cases.setdefault((r["family"], r["case"], n), []).append(
                (int(r["threads"]), speedup))
    fig, ax = plt.subplots(figsize=(9, 6.2))
    most = max(t for pts in cases.values() for t, _ in pts)
    ideal = [t for t in (1, 2, 4, 8, 16, 32, 64) if t <= most] or [1]
    ax.plot(ideal, ideal, "--", color="0.6", linewidth=1,
            label="ideal (threads)")
    ax.axhline(1.0, color="black", linewidth=1)
    shown = set()
    for (family, case, n), pts in sorted(cases.items(),
                                         key=lambda kv: (kv[0][0], kv[0][2])):
        pts.sort()
        colour = "0.4"
        label = family
        for (fid, flabel), c in zip(FAMILIES, FAMILY_COLOURS):
            if fid == family:
                colour, label = c, flabel
        ax.plot([p[0] for p in pts], [p[1] for p in pts], "o-",
                color=colour, markersize=4, alpha=0.8,
                label=None if label in shown else label)
        shown.add(label)
        ax.annotate(case, (pts[-1][0], pts[-1][1]), fontsize=6,
                    xytext=(3, 0), textcoords="offset points",
                    color=colour)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log", base=2)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.set_xlabel("threads")
    ax.set_ylabel("kel_order's time / kel_order_parallel's (median)")
    ax.set_title("kel_order_parallel's speedup, cases of %s rows and more"
                 % ("10^6" if least >= 0.999e6 else f"{least:,.0f}"))
    ax.legend(loc="upper left", fontsize=9)
    finish(fig, [ax], out)
    return True


def splice(page, summary_path):
    with open(summary_path) as f:
        summary = f.read().strip("\n")
    with open(page) as f:
        text = f.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit(f"plot.py: {page} has no '{BEGIN}' ... '{END}' lines")
    text = text[:start + len(BEGIN)] + "\n" + summary + "\n" + text[end:]
    with open(page, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("--page", help="the page whose summary markers "
                        "enclose the tables to replace")
    parser.add_argument("--parallel", action="store_true",
                        help="draw the parallel pass's plot alone")
    args = parser.parse_args()
    parallel_csv = os.path.join(args.results, "parallel.csv")
    if os.path.exists(parallel_csv):
        parallel_speedup(parallel_csv,
                         os.path.join(args.results, "parallel_speedup.png"))
    if args.parallel:
        print("plot written to " + args.results)
        return
    rows = read_rows(os.path.join(args.results, "comparison.csv"))
    if not rows:
        sys.exit("plot.py: no results in " + args.results)
    time_vs_entries(rows, os.path.join(args.results, "time_vs_entries.png"))
    time_per_entry(rows, os.path.join(args.results, "time_per_entry.png"))
    fill_ratio(rows, os.path.join(args.results, "fill_ratio.png"))
    if args.page:
        splice(args.page, os.path.join(args.results, "summary.md"))
    print("plots written to " + args.results)


if __name__ == "__main__":
    main()
