#!/usr/bin/env python3
"""The bench's matrix from the rounds paired_runs recorded: every case (tree, pattern, output) at
every core count, wall and CPU time, the targets as they stand (reported, never asserted), and a
chart of it as SVG: time against core count for each tree, dirscan beside the bare walk and bfs.

A ratio of two commands is the median of their ratios taken round by round, so that drift of the
machine falls on both alike."""
import argparse
import statistics
import sys
from collections import defaultdict

# The targets: (what, limit); a ratio at or below the limit meets it.
ONE_CORE_X_BARE = 1.15
ALL_X_BARE_GENERATED = 0.4  # the 1M trees
ALL_X_BARE_SYSTEM = 0.5  # the machine's own folder
ALL_X_BFS = 0.4
CPU_ONE_X_BARE = 1.3
CPU_ANY_X_BARE = 2.0
SPREAD = 0.10
PEAK_MIB = 16


def read(path):
    """{scenario: {name: [(wall, cpu, peak_kb, status), ...by round]}} in the file's order."""
    cases = {}
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if len(f) < 8:
            continue
        scenario, name, i = f[0], f[1], int(f[2])
        wall, user, system, peak, status = float(f[3]), float(f[4]), float(f[5]), int(f[6]), int(f[7])
        runs = cases.setdefault(scenario, {}).setdefault(name, [])
        while len(runs) <= i:
            runs.append(None)
        runs[i] = (wall, user + system, peak, status)
    return cases


def paired(a, b, column=0):
    ratios = [x[column] / y[column] for x, y in zip(a, b) if x and y and y[column] > 0]
    return statistics.median(ratios) if ratios else None


def median(runs, column=0):
    values = [r[column] for r in runs if r]
    return statistics.median(values) if values else None


def spread(runs):
    values = [r[0] for r in runs if r]
    if len(values) < 2:
        return 0.0
    mean = statistics.mean(values)
    return statistics.stdev(values) / mean if mean > 0 else 0.0


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def verdict(value, limit):
    if value is None:
        return "-"
    return f"{value:.2f} {'met' if value <= limit else 'MISSED'}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rounds")
    ap.add_argument("--svg")
    ap.add_argument("--cores", type=int, required=True)
    args = ap.parse_args()
    cases = read(args.rounds)
    if not cases:
        sys.exit("matrix: no rounds in " + args.rounds)

    rows = []
    for scenario, commands in cases.items():
        parts = [p.strip() for p in scenario.split(";")]
        tree, pattern, output, load = parts[0], parts[1], parts[2], parts[3] if len(parts) > 3 else ""
        counts = sorted(int(n.split()[1]) for n in commands
                        if n.startswith("dirscan ") and len(n.split()) == 2)
        bare = commands.get("bare")
        bfs = commands.get("bfs")
        d = {k: commands[f"dirscan {k}"] for k in counts}
        top = counts[-1]
        row = dict(tree=tree, pattern=pattern, output=output, load=load.replace("load ", ""),
                   counts=counts, top=top)
        row["bare_ms"] = median(bare)
        row["bfs_ms"] = median(bfs) if bfs else None
        row["ms"] = {k: median(d[k]) for k in counts}
        row["x_bare"] = {k: paired(d[k], bare) for k in counts}
        row["x_bfs"] = {k: paired(d[k], bfs) if bfs else None for k in counts}
        row["x_self"] = {k: paired(d[k], d[1]) if 1 in d else None for k in counts}
        row["cpu_x_bare"] = {k: paired(d[k], bare, 1) for k in counts}
        row["cpu_ms"] = {k: median(d[k], 1) for k in counts}
        row["bare_cpu_ms"] = median(bare, 1)
        row["threads_x_bare"] = {k: paired(commands[f"bare {k} threads"], bare)
                                 for k in counts if f"bare {k} threads" in commands}
        row["bfs_x_bare"] = paired(bfs, bare) if bfs else None
        row["x_4"] = paired(d[top], d[4]) if 4 in d and top > 4 else None
        row["spread"] = max(spread(d[k]) for k in counts)
        row["spread_all"] = max(spread(r) for r in commands.values())
        # The yardstick's own spread in the same rounds: what the machine adds to every figure.
        row["bare_spread"] = spread(bare)
        row["peak_mib"] = max(max(r[2] for r in d[k] if r) for k in counts) / 1024
        row["status"] = sorted({r[3] for k in counts for r in d[k] if r})
        # Option sets timed beside the default ("dirscan K --lfn"): paired with it on K cores.
        row["options"] = {}
        for n in commands:
            words = n.split()
            if len(words) <= 2 or words[0] != "dirscan" or int(words[1]) not in d:
                continue
            k, options = int(words[1]), " ".join(words[2:])
            runs = commands[n]
            row["options"].setdefault(options, {})[k] = dict(
                x_default=paired(runs, d[k]), cpu_x_default=paired(runs, d[k], 1),
                x_bare=paired(runs, bare), cpu_x_bare=paired(runs, bare, 1),
                peak_mib=max(r[2] for r in runs if r) / 1024,
                status=sorted({r[3] for r in runs if r}))
        generated_big = tree.endswith("M") and tree.split()[0] in ("wide", "small", "deep")
        system = tree.startswith("/")
        row["all_limit"] = (ALL_X_BARE_GENERATED if generated_big
                            else ALL_X_BARE_SYSTEM if system else None)
        rows.append(row)

    counts = rows[0]["counts"]
    top = counts[-1]
    print(f"Machine: {args.cores} cores; dirscan on {', '.join(map(str, counts))} of them "
          f"(taskset). Times are medians in ms; (x bare) is the median of the paired ratios to "
          f"the bare walk on one thread.")
    print()
    print("Wall time:")
    print()
    head = ["tree", "pattern", "output", "load", "bare", "bfs"] + \
        [f"dirscan {k}" for k in counts] + [f"bare {top} threads"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        cells = [r["tree"], f"`{r['pattern']}`", r["output"], r["load"], fmt(r["bare_ms"], 1),
                 f"{fmt(r['bfs_ms'], 1)} ({fmt(r['bfs_x_bare'])})"]
        cells += [f"{fmt(r['ms'][k], 1)} ({fmt(r['x_bare'][k])})" for k in counts]
        t = r["threads_x_bare"].get(top)
        cells.append(f"({fmt(t)})" if t is not None else "-")
        print("| " + " | ".join(cells) + " |")
    print()
    print("CPU time (user + system):")
    print()
    head = ["tree", "pattern", "output", "bare"] + [f"dirscan {k}" for k in counts]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        cells = [r["tree"], f"`{r['pattern']}`", r["output"], fmt(r["bare_cpu_ms"], 1)]
        cells += [f"{fmt(r['cpu_ms'][k], 1)} ({fmt(r['cpu_x_bare'][k])})" for k in counts]
        print("| " + " | ".join(cells) + " |")
    print()
    print("Targets per case (ratios of paired rounds; met when at or below the limit):")
    print()
    head = ["tree", "pattern", "output", f"1 core x bare (<= {ONE_CORE_X_BARE})",
            f"{top} x bare (<= 0.4 / 0.5)", f"{top} x bfs (<= {ALL_X_BFS})",
            "worst k x 1 core (<= 1)", f"{top} x 4 (<= 1)", f"CPU 1 x bare (<= {CPU_ONE_X_BARE})",
            f"CPU worst x bare (<= {CPU_ANY_X_BARE})", "spread (<= 10%)", "bare walk's spread", "peak MiB (< 16)", "exit"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    worst = defaultdict(lambda: (None, ""))
    best = {}

    def note(key, value, where):
        if value is None:
            return
        if worst[key][0] is None or value > worst[key][0]:
            worst[key] = (value, where)
        if key not in best or value < best[key][0]:
            best[key] = (value, where)

    for r in rows:
        where = f"{r['tree']} `{r['pattern']}` {r['output']}"
        one = r["x_bare"].get(1)
        all_bare = r["x_bare"][top] if r["all_limit"] is not None else None
        all_bfs = r["x_bfs"][top] if r["all_limit"] is not None else None
        self_worst = max((v for k, v in r["x_self"].items() if k > 1 and v is not None), default=None)
        cpu_one = r["cpu_x_bare"].get(1)
        cpu_worst = max((v for v in r["cpu_x_bare"].values() if v is not None), default=None)
        if r["tree"] != "empty":
            note("one", one, where)
            note("cpu_one", cpu_one, where)
            note("cpu_worst", cpu_worst, where)
        if all_bare is not None:
            note("all_bare_" + ("system" if r["tree"].startswith("/") else "generated"), all_bare, where)
            note("all_bfs", all_bfs, where)
        note("self", self_worst, where)
        note("x4", r["x_4"], where)
        note("spread", r["spread"], where)
        note("bare_spread", r["bare_spread"], where)
        note("peak", r["peak_mib"], where)
        cells = [r["tree"], f"`{r['pattern']}`", r["output"],
                 fmt(one) if r["tree"] != "empty" else f"({fmt(one)})",
                 fmt(all_bare), fmt(all_bfs), fmt(self_worst), fmt(r["x_4"]),
                 fmt(cpu_one) if r["tree"] != "empty" else f"({fmt(cpu_one)})",
                 fmt(cpu_worst) if r["tree"] != "empty" else f"({fmt(cpu_worst)})",
                 f"{r['spread'] * 100:.1f}%", f"{r['bare_spread'] * 100:.1f}%",
                 fmt(r["peak_mib"], 1),
                 ",".join(map(str, r["status"]))]
        print("| " + " | ".join(cells) + " |")
    print()
    print("Worst case beside best, over every case (the empty folder's ratios to the bare walk, in")
    print("brackets above, are start-up and left out):")
    print()
    limits = [("one", "1 core x bare", ONE_CORE_X_BARE),
              ("all_bare_generated", f"{top} cores x bare, 1M trees", ALL_X_BARE_GENERATED),
              ("all_bare_system", f"{top} cores x bare, system folder", ALL_X_BARE_SYSTEM),
              ("all_bfs", f"{top} cores x bfs", ALL_X_BFS),
              ("self", "any core count x itself on 1 core", 1.0),
              ("x4", f"{top} cores x 4 cores", 1.0),
              ("cpu_one", "CPU on 1 core x bare", CPU_ONE_X_BARE),
              ("cpu_worst", "CPU at any core count x bare", CPU_ANY_X_BARE),
              ("spread", "spread (sd / mean)", SPREAD),
              ("bare_spread", "the bare walk's own spread, same rounds (no target)", None),
              ("peak", "peak memory MiB", PEAK_MIB)]
    print("| target | limit | worst | where | best | where |")
    print("|---|---|---|---|---|---|")
    for key, what, limit in limits:
        if key not in best:
            continue
        w, ww = worst[key]
        b, bw = best[key]
        shown = f"{w:.2f}" if limit is None else verdict(w, limit)
        print(f"| {what} | {'-' if limit is None else limit} | {shown} | {ww} | {b:.2f} | {bw} |")

    option_tables(rows, counts)
    if args.svg:
        draw(rows, args.svg)


def option_tables(rows, counts):
    """Each option set beside the default run of the same case and core count, if any was timed."""
    sets = []
    for r in rows:
        for o in r["options"]:
            if o not in sets:
                sets.append(o)
    if not sets:
        return
    print()
    print("With options: wall time and CPU time over the default run's on the same cores and in the")
    print("same rounds (median of paired ratios; 1.00 is no cost), and over the bare walk:")
    print()
    head = ["tree", "pattern", "output", "options"] + \
        [f"{k} core{'s' if k > 1 else ''}: wall / CPU x default" for k in counts] + \
        ["1 core x bare", f"{counts[-1]} x bare", "peak MiB", "exit"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    worst, best = {}, {}
    for r in rows:
        for o in sets:
            got = r["options"].get(o)
            if not got:
                continue
            where = f"{r['tree']} `{r['pattern']}` {r['output']}"
            cells = [r["tree"], f"`{r['pattern']}`", r["output"], f"`{o}`"]
            for k in counts:
                g = got.get(k)
                if not g:
                    cells.append("-")
                    continue
                cells.append(f"{fmt(g['x_default'])} / {fmt(g['cpu_x_default'])}")
                if r["tree"] == "empty":
                    continue
                for key, value in (("wall", g["x_default"]), ("cpu", g["cpu_x_default"])):
                    if value is None:
                        continue
                    w = worst.get((o, key))
                    if w is None or value > w[0]:
                        worst[(o, key)] = (value, f"{where}, {k} core{'s' if k > 1 else ''}")
                    b = best.get((o, key))
                    if b is None or value < b[0]:
                        best[(o, key)] = (value, f"{where}, {k} core{'s' if k > 1 else ''}")
            one, top = got.get(counts[0]), got.get(counts[-1])
            cells.append(fmt(one["x_bare"]) if one else "-")
            cells.append(fmt(top["x_bare"]) if top else "-")
            cells.append(fmt(max(g["peak_mib"] for g in got.values()), 1))
            cells.append(",".join(map(str, sorted({s for g in got.values() for s in g["status"]}))))
            print("| " + " | ".join(cells) + " |")
    print()
    print("Each option set over the default, worst case beside best (the empty folder left out):")
    print()
    print("| options | measure | worst | where | best | where |")
    print("|---|---|---|---|---|---|")
    for o in sets:
        for key, what in (("wall", "wall x default"), ("cpu", "CPU x default")):
            if (o, key) not in worst:
                continue
            w, ww = worst[(o, key)]
            b, bw = best[(o, key)]
            print(f"| `{o}` | {what} | {w:.2f} | {ww} | {b:.2f} | {bw} |")


def draw(rows, path):
    """One panel per tree: time over the bare walk's against core count, output to /dev/null."""
    trees = []
    for r in rows:
        if r["tree"] not in trees:
            trees.append(r["tree"])
    get = {(r["tree"], r["pattern"], r["output"]): r for r in rows}
    w, h, pad_l, pad_b, pad_t = 300, 240, 46, 40, 34
    total_w = w * len(trees) + 20
    legend_h = 50
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_w}" height="{h + legend_h}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{total_w}" height="{h + legend_h}" fill="white"/>']
    series = [("dirscan *.TXT", "#1f5fbf", ""), ("dirscan *.*", "#1f5fbf", "6,3"),
              ("bare walk, k threads, no order (*.*)", "#888888", ""),
              ("bfs *.*", "#d9822b", "2,3"), ("bare walk, 1 thread", "#000000", "")]
    for n, tree in enumerate(trees):
        x0 = 10 + n * w
        any_row = get.get((tree, "*.*", ">/dev/null")) or next(r for r in rows if r["tree"] == tree)
        txt = get.get((tree, "*.TXT", ">/dev/null"))
        counts = any_row["counts"]
        lines = []
        if txt:
            lines.append((series[0], [(k, txt["x_bare"][k]) for k in counts]))
        lines.append((series[1], [(k, any_row["x_bare"][k]) for k in counts]))
        t = [(1, 1.0)] + [(k, v) for k, v in any_row["threads_x_bare"].items() if v is not None]
        if len(t) > 1:
            lines.append((series[2], t))
        if any_row["bfs_x_bare"] is not None:
            lines.append((series[3], [(counts[0], any_row["bfs_x_bare"]),
                                      (counts[-1], any_row["bfs_x_bare"])]))
        lines.append((series[4], [(counts[0], 1.0), (counts[-1], 1.0)]))
        top = max(max(v for _, pts in lines for _, v in pts if v is not None), 1.2) * 1.1
        px = lambda k: x0 + pad_l + (counts.index(k) if k in counts else 0) * \
            (w - pad_l - 20) / max(len(counts) - 1, 1)
        py = lambda v: pad_t + (h - pad_t - pad_b) * (1 - v / top)
        out.append(f'<text x="{x0 + w / 2}" y="14" text-anchor="middle" font-weight="bold">'
                   f'{esc(tree)}</text>')
        out.append(f'<text x="{x0 + w / 2}" y="27" text-anchor="middle">bare walk '
                   f'{any_row["bare_ms"]:.1f} ms, *.* to /dev/null</text>')
        out.append(f'<line x1="{x0 + pad_l}" y1="{py(0)}" x2="{x0 + w - 20}" y2="{py(0)}" '
                   f'stroke="black"/>')
        out.append(f'<line x1="{x0 + pad_l}" y1="{py(0)}" x2="{x0 + pad_l}" y2="{py(top)}" '
                   f'stroke="black"/>')
        step = 0.25 if top <= 2 else 0.5 if top <= 4 else 1
        v = 0.0
        while v <= top:
            out.append(f'<line x1="{x0 + pad_l - 3}" y1="{py(v):.1f}" x2="{x0 + w - 20}" '
                       f'y2="{py(v):.1f}" stroke="#eeeeee"/>')
            out.append(f'<text x="{x0 + pad_l - 5}" y="{py(v) + 4:.1f}" text-anchor="end">'
                       f'{v:g}</text>')
            v += step
        for k in counts:
            out.append(f'<text x="{px(k):.1f}" y="{py(0) + 14}" text-anchor="middle">{k}</text>')
        out.append(f'<text x="{x0 + w / 2}" y="{h - 8}" text-anchor="middle">cores</text>')
        if n == 0:
            out.append(f'<text x="12" y="{pad_t + 60}" transform="rotate(-90 12 {pad_t + 60})" '
                       f'text-anchor="end">time / bare walk</text>')
        for (name, colour, dash), pts in lines:
            pts = [(k, v) for k, v in pts if v is not None]
            d = " ".join(f"{px(k):.1f},{py(v):.1f}" for k, v in pts)
            extra = f' stroke-dasharray="{dash}"' if dash else ""
            out.append(f'<polyline points="{d}" fill="none" stroke="{colour}" '
                       f'stroke-width="2"{extra}/>')
            if name.startswith("dirscan"):
                for k, v in pts:
                    out.append(f'<circle cx="{px(k):.1f}" cy="{py(v):.1f}" r="3" fill="{colour}"/>')
    x = 20
    for name, colour, dash in series:
        extra = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(f'<line x1="{x}" y1="{h + 20}" x2="{x + 30}" y2="{h + 20}" stroke="{colour}" '
                   f'stroke-width="2"{extra}/>')
        out.append(f'<text x="{x + 36}" y="{h + 24}">{esc(name)}</text>')
        x += 44 + 6.5 * len(name)
    out.append(f'<text x="20" y="{h + 42}">Lower is faster; 1 is the bare walk on one thread. '
               f'Medians of paired rounds, output to /dev/null.</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


if __name__ == "__main__":
    main()
