#!/usr/bin/env python3
"""report.py - tables from the benchmark program's JSON output.

Reads Google Benchmark JSON (a file argument, or standard input) with
benchmarks named operation/implementation/input and prints:
  1. per operation and input: our throughput (implementation "vok"), the
     fastest peer, its throughput and the ratio ours / peer;
  2. per operation, a row per input: each of our single kernels ("vok-...")
     and its ratio to the slowest of them, which shows what each faster
     kernel buys.
MB/s means 10^6 bytes per second. Standard library only.
"""

import argparse
import json
import math
import re
import sys

UNITS = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}


def parse_size(text):
    """'65536', '64K', '64KiB', '1M' -> bytes."""
    m = re.fullmatch(r"\s*(\d+)\s*([KMG]?)(?:i?B)?\s*", text, re.IGNORECASE)
    if not m:
        raise argparse.ArgumentTypeError("not a size: %r" % text)
    return int(m.group(1)) * UNITS[m.group(2).upper()]


def size_from_name(inp):
    """Size encoded in a generated input's name ('text-64K'), else None."""
    m = re.search(r"-(\d+)([KMG]?)$", inp)
    return int(m.group(1)) * UNITS[m.group(2)] if m else None


def load(stream):
    """-> (ordered list of (op, impl, input, bytes/s, size)), errors)."""
    doc = json.load(stream)
    runs = {}      # run name -> list of bytes/s of its iteration runs
    medians = {}   # run name -> bytes/s of the median aggregate
    sizes = {}
    order = []
    errors = []
    for b in doc.get("benchmarks", []):
        name = b.get("run_name", b.get("name", ""))
        if b.get("error_occurred"):
            errors.append((name, b.get("error_message", "")))
            continue
        if "bytes_per_second" not in b:
            continue
        if name not in runs and name not in medians:
            order.append(name)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b["bytes_per_second"]
            continue
        runs.setdefault(name, []).append(b["bytes_per_second"])
        if "input_bytes" in b:
            sizes[name] = int(b["input_bytes"])
    rows = []
    for name in order:
        parts = name.split("/", 2)
        if len(parts) != 3:
            continue
        op, impl, inp = parts
        if name in medians:
            bps = medians[name]
        elif runs.get(name):
            bps = sum(runs[name]) / len(runs[name])
        else:
            continue
        size = sizes.get(name, size_from_name(inp))
        rows.append((op, impl, inp, bps, size))
    return rows, errors


def table(header, rows, align):
    """Plain fixed-width table; align is a string of 'l'/'r' per column."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]

    def line(cells):
        out = []
        for c, w, a in zip(cells, widths, align):
            out.append(str(c).ljust(w) if a == "l" else str(c).rjust(w))
        return "  ".join(out).rstrip()

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def mbs(bps):
    return "%.1f" % (bps / 1e6)


def ratio_text(r):
    # Two decimals, but keep three significant digits for very small ratios.
    return "%.2f" % r if r >= 0.1 else "%.3g" % r


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("json", nargs="?", help="benchmark JSON file (default: standard input)")
    ap.add_argument("--min-size", type=parse_size, default=0,
                    help="only inputs of at least this many bytes (e.g. 64K)")
    args = ap.parse_args()

    if args.json and args.json != "-":
        with open(args.json, encoding="utf-8") as f:
            rows, errors = load(f)
    else:
        rows, errors = load(sys.stdin)

    if args.min_size:
        rows = [r for r in rows if r[4] is not None and r[4] >= args.min_size]

    # (op, input) groups in order of first appearance.
    groups = {}
    for op, impl, inp, bps, _ in rows:
        groups.setdefault((op, inp), {})[impl] = bps
    ops = []
    for op, _ in groups:
        if op not in ops:
            ops.append(op)
    keys = sorted(groups, key=lambda k: ops.index(k[0]))

    versus = []
    ratios = {}
    for op, inp in keys:
        impls = groups[(op, inp)]
        ours = impls.get("vok")
        peers = {i: v for i, v in impls.items() if i != "vok" and not i.startswith("vok-")}
        if ours is None and not peers:
            continue
        best = max(peers, key=peers.get) if peers else None
        ratio = ours / peers[best] if ours is not None and best else None
        if ratio is not None:
            ratios.setdefault(op, []).append(ratio)
        versus.append([op, inp, mbs(ours) if ours is not None else "-", best or "-",
                       mbs(peers[best]) if best else "-", ratio_text(ratio) if ratio is not None else "-"])
    if versus:
        print("Ours against the fastest peer (MB/s = 10^6 bytes/s)")
        table(["operation", "input", "vok MB/s", "fastest peer", "peer MB/s", "vok/peer"],
              versus, "llrlrr")
        print()
        summary = [[op, str(len(r)), ratio_text(geomean(r)), ratio_text(min(r)), ratio_text(max(r))]
                   for op, r in ratios.items()]
        if summary:
            table(["operation", "inputs", "geomean vok/peer", "min", "max"], summary, "lrrrr")
            print()

    # One table per operation: a row per input, a column per kernel.
    kernel_tables = []
    for op in ops:
        names = []
        for (o, _), impls in groups.items():
            if o == op:
                names += [i for i in impls if i.startswith("vok-") and i not in names]
        if not names:
            continue
        body = []
        for o, inp in keys:
            if o != op:
                continue
            impls = {i: v for i, v in groups[(o, inp)].items() if i.startswith("vok-")}
            if not impls:
                continue
            slowest = min(impls.values())
            body.append([inp] + ["%s (%sx)" % (mbs(impls[n]), ratio_text(impls[n] / slowest))
                                 if n in impls else "-" for n in names])
        kernel_tables.append((op, names, body))
    if kernel_tables:
        print("Our kernels: MB/s (ratio to the slowest kernel of the same operation and input)")
        for op, names, body in kernel_tables:
            print()
            table([op] + names, body, "l" + "r" * len(names))
        print()

    if errors:
        print("Benchmarks that reported an error:")
        for name, msg in errors:
            print("  %s: %s" % (name, msg))
    if not versus and not kernel_tables:
        print("no throughput results found", file=sys.stderr)
        return 1
    return 1 if errors else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:  # output piped into head or similar
        sys.stderr.close()
        sys.exit(0)
