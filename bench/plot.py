#!/usr/bin/env python3
"""Draws the results of `ostrel-bench --json` as a PNG.

    ostrel-bench --width all --path all --json FILE... > results.json
    python3 bench/plot.py results.json -o docs/bench.png

One panel per input file. In a panel, one group of bars per symbol width:
encode and decode GB/s for each kernel path, beside memcpy of the same buffer
measured in the same run (the median over the paths' runs, as each path's
measurement has its own memcpy baseline). Under each group, the stream's size
as a share of the original. The processor's name is in the title.

Needs matplotlib (Debian: python3-matplotlib). Where the python3 that runs
it lacks matplotlib (a pyenv or virtual environment's python3 first on PATH,
say), it runs itself again under Debian's /usr/bin/python3 or the first
python3 on PATH that has it; where none has it, it says how to get it.
`arrange` and `load` hold the grouping and checking and can be used without
drawing.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys

REQUIRED_KEYS = (
    "file", "width", "path", "cpu", "original_bytes", "compressed_bytes", "encode_gbps", "decode_gbps",
    "memcpy_gbps", "memset_gbps", "encode_ratio", "decode_ratio",
)

# Paths in the order of AllKernels(): the generic one first, then from the
# slowest to the fastest; other names follow in alphabetical order.
PATH_ORDER = ("scalar", "generic", "sse2", "avx2")


# Where Debian's python3-matplotlib is found; tried before the python3s on PATH.
DEBIAN_PYTHON = "/usr/bin/python3"

# Set in the environment of the run under another interpreter, so that a
# second miss ends with the message instead of another attempt.
REEXEC_VARIABLE = "OSTREL_PLOT_REEXEC"


class InputError(Exception):
    """The results cannot be drawn: a message for the user."""


def has_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


def candidate_interpreters(search_path=None):
    """Debian's python3, then each python3 on the search path, each file once."""
    if search_path is None:
        search_path = os.environ.get("PATH", "")
    found, seen = [], set()
    for candidate in [DEBIAN_PYTHON] + [os.path.join(d, "python3") for d in search_path.split(os.pathsep) if d]:
        real = os.path.realpath(candidate)
        if real in seen or not (os.path.isfile(candidate) and os.access(candidate, os.X_OK)):
            continue
        seen.add(real)
        found.append(candidate)
    return found


def interpreter_with_matplotlib(candidates):
    """The first candidate that can import matplotlib, or None."""
    for candidate in candidates:
        try:
            probe = subprocess.run([candidate, "-c", "import matplotlib"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        except (OSError, subprocess.SubprocessError):
            continue
        if probe.returncode == 0:
            return candidate
    return None


def missing_matplotlib(args, tried):
    """The message for a run where no interpreter has matplotlib; `tried` is
    None in the run that another interpreter started."""
    script = os.path.abspath(__file__)
    if sys.argv and os.path.isfile(sys.argv[0]) and os.path.samefile(sys.argv[0], script):
        script = sys.argv[0]  # as the user typed it
    command = shlex.join([DEBIAN_PYTHON, script] + list(args))
    if tried is None:
        where = f"matplotlib is missing from {sys.executable} as well"
    else:
        where = (f"matplotlib is missing from {sys.executable}, and no other python3 has it "
                 f"(tried: {', '.join(tried) if tried else 'no other python3 found'})")
    return (f"{where}. Install Debian's package (as root: apt-get install python3-matplotlib) "
            f"and run: {command}")


def load(text, source="input"):
    """Parses and checks ostrel-bench's JSON; returns the list of results."""
    try:
        records = json.loads(text)
    except json.JSONDecodeError as e:
        raise InputError(f"{source} is not JSON: {e}") from None
    if not isinstance(records, list):
        raise InputError(f"{source} must hold a JSON array of results")
    if not records:
        raise InputError(f"{source} holds no results")
    for i, r in enumerate(records):
        if not isinstance(r, dict):
            raise InputError(f"{source}: result {i} is not an object")
        missing = [k for k in REQUIRED_KEYS if k not in r]
        if missing:
            raise InputError(f"{source}: result {i} lacks {', '.join(missing)}")
        if r["width"] not in (8, 16, 32, 64):
            raise InputError(f"{source}: result {i} has width {r['width']!r}, not 8, 16, 32 or 64")
        for k in ("encode_gbps", "decode_gbps", "memcpy_gbps", "original_bytes", "compressed_bytes"):
            if not isinstance(r[k], (int, float)) or isinstance(r[k], bool) or r[k] < 0:
                raise InputError(f"{source}: result {i} has {k} {r[k]!r}, not a number >= 0")
    seen = set()
    for r in records:
        key = (r["file"], r["width"], r["path"])
        if key in seen:
            raise InputError(f"{source}: {r['file']}, width {r['width']}, path {r['path']} appears twice")
        seen.add(key)
    return records


def path_key(name):
    return (PATH_ORDER.index(name), "") if name in PATH_ORDER else (len(PATH_ORDER), name)


def arrange(records):
    """Groups results into panels, one per file in order of appearance.

    Returns [{"file", "original_bytes", "groups": [{"width", "stream_share",
    "bars": [(label, path or None, gbps), ...]}]}], widths ascending, paths in
    PATH_ORDER, each path's encode bar then its decode bar, memcpy last.
    """
    panels = []
    by_file = {}
    for r in records:
        if r["file"] not in by_file:
            by_file[r["file"]] = []
            panels.append(r["file"])
        by_file[r["file"]].append(r)
    arranged = []
    for name in panels:
        rows = by_file[name]
        groups = []
        for width in sorted({r["width"] for r in rows}):
            cell = sorted((r for r in rows if r["width"] == width), key=lambda r: path_key(r["path"]))
            bars = []
            for r in cell:
                bars.append((f"{r['path']} encode", r["path"], float(r["encode_gbps"])))
                bars.append((f"{r['path']} decode", r["path"], float(r["decode_gbps"])))
            bars.append(("memcpy", None, float(statistics.median(r["memcpy_gbps"] for r in cell))))
            original = cell[0]["original_bytes"]
            share = cell[0]["compressed_bytes"] / original if original else 0.0
            groups.append({"width": width, "stream_share": share, "bars": bars})
        arranged.append({"file": name, "original_bytes": rows[0]["original_bytes"], "groups": groups})
    return arranged


def title_of(records):
    cpus = sorted({str(r["cpu"]) for r in records})
    return "Ostrel encode and decode throughput on " + " / ".join(cpus)


def draw(records, output, title=None):
    try:
        import matplotlib
    except ImportError:
        raise InputError(f"matplotlib is missing from {sys.executable}: install Debian's python3-matplotlib "
                         f"and run this with {DEBIAN_PYTHON}") from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    panels = arrange(records)
    paths = sorted({r["path"] for r in records}, key=path_key)
    cmap = plt.get_cmap("tab10")
    colour = {p: cmap(i % 10) for i, p in enumerate(paths)}
    memcpy_colour = "0.55"

    most_bars = max(len(g["bars"]) for p in panels for g in p["groups"])
    most_groups = max(len(p["groups"]) for p in panels)
    width_in = max(7.0, 0.28 * most_bars * most_groups + 2.5)
    fig, axes = plt.subplots(len(panels), 1, figsize=(width_in, 3.6 * len(panels) + 0.8), squeeze=False)
    bar_w = 0.8 / most_bars

    for ax, panel in zip(axes[:, 0], panels):
        ticks, labels = [], []
        for gi, group in enumerate(panel["groups"]):
            n = len(group["bars"])
            left = gi - bar_w * n / 2
            for bi, (label, path, gbps) in enumerate(group["bars"]):
                x = left + bar_w * (bi + 0.5)
                if path is None:
                    ax.bar(x, gbps, bar_w, color=memcpy_colour, edgecolor="black", linewidth=0.4)
                elif label.endswith("decode"):
                    ax.bar(x, gbps, bar_w, color=colour[path], edgecolor="black", linewidth=0.4, hatch="//",
                           alpha=0.75)
                else:
                    ax.bar(x, gbps, bar_w, color=colour[path], edgecolor="black", linewidth=0.4)
                ax.annotate(f"{gbps:.1f}", (x, gbps), ha="center", va="bottom", fontsize=6,
                            xytext=(0, 1), textcoords="offset points")
            ticks.append(gi)
            labels.append(f"{group['width']}-bit\nstream {100 * group['stream_share']:.1f}%")
        # The same bar width in every panel, also one with fewer groups.
        ax.set_xlim(-0.5, len(panel["groups"]) - 0.5)
        ax.set_xticks(ticks)
        ax.set_xticklabels(labels, fontsize=8)
        ax.set_ylabel("GB/s (10^9 bytes/s)")
        ax.set_title(f"{os.path.basename(panel['file'])} ({panel['original_bytes']:,} bytes)", fontsize=10)
        ax.grid(axis="y", linewidth=0.3)
        ax.set_axisbelow(True)
        ax.margins(y=0.12)

    legend = []
    for p in paths:
        legend.append(Patch(facecolor=colour[p], edgecolor="black", label=f"{p} encode"))
        legend.append(Patch(facecolor=colour[p], edgecolor="black", hatch="//", alpha=0.75, label=f"{p} decode"))
    legend.append(Patch(facecolor=memcpy_colour, edgecolor="black", label="memcpy"))
    # Two legend rows, encode above decode, one column per path, memcpy last.
    height = fig.get_figheight()
    fig.suptitle(title or title_of(records), fontsize=11, y=1.0 - 0.08 / height, va="top")
    fig.legend(handles=legend, loc="upper center", ncol=len(paths) + 1, fontsize=8, frameon=False,
               bbox_to_anchor=(0.5, 1.0 - 0.4 / height))
    fig.tight_layout(rect=(0, 0, 1, 1.0 - 0.8 / height))
    fig.savefig(output, dpi=120)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draw ostrel-bench --json results as a PNG.")
    parser.add_argument("results", help="ostrel-bench --json output, or - for standard input")
    parser.add_argument("-o", "--output", default="bench.png", help="PNG to write (default: bench.png)")
    parser.add_argument("--title", help="title in place of the one naming the CPU")
    raw_args = sys.argv[1:] if argv is None else list(argv)
    args = parser.parse_args(raw_args)
    if not has_matplotlib():
        tried = None
        if REEXEC_VARIABLE not in os.environ:
            tried = candidate_interpreters()
            other = interpreter_with_matplotlib(tried)
            if other is not None:
                print(f"plot.py: {sys.executable} lacks matplotlib; running under {other}", file=sys.stderr)
                sys.stderr.flush()
                os.environ[REEXEC_VARIABLE] = sys.executable
                os.execv(other, [other, os.path.abspath(__file__)] + raw_args)
        print(f"plot.py: {missing_matplotlib(raw_args, tried)}", file=sys.stderr)
        return 2
    try:
        if args.results == "-":
            text, source = sys.stdin.read(), "standard input"
        else:
            try:
                with open(args.results, encoding="utf-8") as f:
                    text = f.read()
            except OSError as e:
                raise InputError(f"cannot read {args.results}: {e.strerror}") from None
            source = args.results
        draw(load(text, source), args.output, args.title)
    except InputError as e:
        print(f"plot.py: {e}", file=sys.stderr)
        return 2
    print(f"plot.py: wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
