#!/usr/bin/env python3
"""The benchmark table: reads the rows the benchmark programs print (see
bench_util.h), one line per figure per round, and prints each figure's median
over its rounds with the min-max spread, section by section, in columns that
fit the longest entry. Rows that share a group (the codec rows: one per image
and setting) are summed up as one row, the median over their medians with the
spread between them, unless --all asks for every row. --csv FILE writes every
row, summed up or not, for comparison across runs.

    table.py [--all] [--csv FILE] ROWS_FILE
"""

import argparse
import csv
import statistics
import sys


class Row:
    def __init__(self, program, kind, name, better, group):
        self.program, self.kind, self.name, self.better, self.group = program, kind, name, better, group
        self.values = []  # (value, detail) of each round

    def median(self):
        return statistics.median(v for v, _ in self.values)

    def spread(self):
        vs = [v for v, _ in self.values]
        return min(vs), max(vs)

    def detail(self):
        # The detail of the round whose value is the median (the lower one of
        # the middle two for an even count).
        ordered = sorted(self.values, key=lambda vd: vd[0])
        return ordered[(len(ordered) - 1) // 2][1]


class Summary:
    """The rows of one group as one row: the median of their medians."""

    def __init__(self, rows):
        first = rows[0]
        self.program, self.kind, self.name, self.better = first.program, first.kind, first.group, first.better
        self.medians = [r.median() for r in rows]
        self.rounds = min(len(r.values) for r in rows)
        self.count = len(rows)

    def median(self):
        return statistics.median(self.medians)

    def spread(self):
        return min(self.medians), max(self.medians)

    def detail(self):
        return "median of %d rows (images and settings), spread between them; --all lists them" % self.count


def read_rows(lines):
    """Sections (with titles) and rows in the order they first appear; a row
    that a round lacked (its program failed there) takes its place after the
    row that came before it in the round that has it."""
    sections = {}  # (program, kind) -> title
    rows = {}  # (program, kind, name) -> Row
    order = []  # the keys of rows, in table order
    previous = {}  # (program, kind) -> the key of the row read last in that section
    for line in lines:
        f = line.rstrip("\n").split("\t")
        if f[0] == "section" and len(f) >= 4:
            sections.setdefault((f[1], f[2]), f[3])
        elif f[0] == "row" and len(f) >= 7:
            program, kind, name, better, value, detail = f[1:7]
            group = f[7] if len(f) > 7 else ""
            try:
                v = float(value)
            except ValueError:
                continue
            sections.setdefault((program, kind), "")
            key = (program, kind, name)
            if key not in rows:
                rows[key] = Row(program, kind, name, better, group)
                before = previous.get((program, kind))
                order.insert(order.index(before) + 1 if before else len(order), key)
            previous[(program, kind)] = key
            rows[key].values.append((v, detail))
    return sections, [rows[k] for k in order]


def shown_rows(rows, show_all):
    """The rows to print, a group's summary in place of its first row."""
    if show_all:
        return list(rows)
    out, done = [], set()
    for r in rows:
        if not r.group:
            out.append(r)
            continue
        key = (r.program, r.kind, r.group)
        if key in done:
            continue
        done.add(key)
        out.append(Summary([x for x in rows if (x.program, x.kind, x.group) == key]))
    return out


def number(v, share):
    if share:
        return "%.1f%%" % (v * 100)
    a = abs(v)
    if a >= 100:
        return "%.0f" % v
    if a >= 10:
        return "%.1f" % v
    return "%.3f" % v


def is_share(kind):
    return kind == "shares"


def format_table(sections, rows, show_all):
    shown = shown_rows(rows, show_all)
    cells = []
    for r in shown:
        share = is_share(r.kind)
        lo, hi = r.spread()
        rounds = r.rounds if isinstance(r, Summary) else len(r.values)
        cells.append((r, [r.name, r.better, number(r.median(), share), number(lo, share) + "–" + number(hi, share),
                          str(rounds), r.detail()]))
    head = ["measurement", "better", "median", "min–max", "rounds", "detail (median round)"]
    widths = [max([len(head[i])] + [len(c[i]) for _, c in cells]) for i in range(len(head))]
    right = [False, False, True, True, True, False]

    def line(fields):
        out = []
        for i, f in enumerate(fields):
            if i == len(fields) - 1:
                out.append(f)
            else:
                out.append(f.rjust(widths[i]) if right[i] else f.ljust(widths[i]))
        return ("  " + "  ".join(out)).rstrip()

    text = []
    for (program, kind), title in sections.items():
        mine = [c for r, c in cells if (r.program, r.kind) == (program, kind)]
        if not mine:
            continue
        text.append("")
        text.append("%s %s%s" % (program, kind, ": " + title if title else ""))
        text.append(line(head))
        text.append(line(["-" * w for w in widths[:-1]] + ["-" * len(head[-1])]))
        text.extend(line(c) for c in mine)
    return "\n".join(text) + "\n"


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["program", "section", "measurement", "better", "median", "min", "max", "rounds", "detail"])
        for r in rows:
            lo, hi = r.spread()
            w.writerow([r.program, r.kind, r.name, r.better, "%.6g" % r.median(), "%.6g" % lo, "%.6g" % hi,
                        len(r.values), r.detail()])


def main(argv):
    p = argparse.ArgumentParser(description="The benchmark table.")
    p.add_argument("--all", action="store_true", help="every row, no summaries")
    p.add_argument("--csv", metavar="FILE", help="also write every row as CSV")
    p.add_argument("rows", help="the programs' rows")
    a = p.parse_args(argv)
    with open(a.rows) as f:
        sections, rows = read_rows(f)
    sys.stdout.write(format_table(sections, rows, a.all))
    if a.csv:
        write_csv(a.csv, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
