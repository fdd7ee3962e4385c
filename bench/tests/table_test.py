#!/usr/bin/env python3
"""The benchmark table from rows of several rounds: medians and spreads, one
section per program and kind, columns aligned, groups summed up unless all
rows are asked for, and the CSV of every row."""

import csv
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import table  # noqa: E402

# Three rounds of a program with ratios and shares, and a codec program whose
# rows form one group over two images; a row of a program that failed in a
# round has fewer values; a malformed line is skipped.
ROUNDS = [
    "section\tdecode\tratios\tcalls against direct calls",
    "row\tdecode\tratios\tdecode, native / direct calls\thigher\t0.5\ta 1\t",
    "row\tdecode\tratios\tdecode, native / direct calls\thigher\t0.9\ta 2\t",
    "row\tdecode\tratios\tdecode, native / direct calls\thigher\t0.6\ta 3\t",
    "row\ttransport\tshares\tswap stage barrier star, 4 servers\t-\t0.25\tb 1\t",
    "row\ttransport\tshares\tswap stage barrier star, 4 servers\t-\t0.5\tb 2\t",
    "row\ttransport\tratios\ta much longer measurement name than the others / reference\thigher\t918\tc\t",
    "row\tcodecs\tratios\trle compress, desktop / memcpy\thigher\t2.0\td\trle compress / memcpy",
    "row\tcodecs\tratios\trle compress, noise / memcpy\thigher\t4.0\te\trle compress / memcpy",
    "row\tcodecs\tratios\trle compress, desktop / memcpy\thigher\t3.0\td\trle compress / memcpy",
    "row\tcodecs\tratios\trle compress, noise / memcpy\thigher\t8.0\te\trle compress / memcpy",
    "row\tcodecs\tratios\tbroken\thigher\tnot-a-number\tx\t",
    "row\ttoo\tfew",
]


class TableTest(unittest.TestCase):
    def setUp(self):
        self.sections, self.rows = table.read_rows(line + "\n" for line in ROUNDS)

    def row(self, name):
        return next(r for r in self.rows if r.name == name)

    def test_median_spread_and_the_median_rounds_detail(self):
        r = self.row("decode, native / direct calls")
        self.assertEqual(r.median(), 0.6)
        self.assertEqual(r.spread(), (0.5, 0.9))
        self.assertEqual(r.detail(), "a 3")
        # An even count: the mean of the middle two, the lower one's detail.
        s = self.row("swap stage barrier star, 4 servers")
        self.assertEqual(s.median(), 0.375)
        self.assertEqual(s.detail(), "b 1")
        self.assertNotIn("broken", [r.name for r in self.rows])

    def test_sections_columns_and_summaries(self):
        text = table.format_table(self.sections, self.rows, show_all=False)
        lines = text.splitlines()
        # One heading per program and kind, in the order they came; ratios
        # and shares apart.
        headings = [l for l in lines if l and not l.startswith("  ")]
        self.assertEqual(headings, ["decode ratios: calls against direct calls", "transport shares",
                                    "transport ratios", "codecs ratios"])
        # Every column starts at the same place in every section.
        head = next(l for l in lines if "measurement" in l)
        body = [l for l in lines if l.startswith("  ") and "measurement" not in l and not l.strip().startswith("-")]
        for col in ("better", "median"):
            self.assertTrue(all(l[head.index(col) - 1] == " " for l in body), col)
        self.assertTrue(all(len(l) > head.index("rounds") for l in body))
        decode = next(l for l in body if "decode, native" in l)
        self.assertIn("0.600", decode)
        self.assertIn("0.500–0.900", decode)
        self.assertIn("higher", decode)
        # Shares in per cent.
        self.assertIn("37.5%", next(l for l in body if "barrier star" in l))
        # The group is one row: median of the rows' medians (2.5 and 6), spread between them.
        summary = [l for l in body if "rle compress" in l]
        self.assertEqual(len(summary), 1)
        self.assertIn("rle compress / memcpy", summary[0])
        self.assertIn("4.250", summary[0])
        self.assertIn("2.500–6.000", summary[0])

    def test_a_row_missing_from_the_first_round_keeps_its_place(self):
        lines = ["row\tt\tgrowth\t%s\thigher\t1\tx\t" % name
                 for name in ["1 server", "4 servers", "slope", "1 server", "2 servers", "4 servers", "slope"]]
        _, rows = table.read_rows(line + "\n" for line in lines)
        self.assertEqual([r.name for r in rows], ["1 server", "2 servers", "4 servers", "slope"])

    def test_all_rows_and_csv(self):
        text = table.format_table(self.sections, self.rows, show_all=True)
        self.assertIn("rle compress, desktop / memcpy", text)
        self.assertIn("rle compress, noise / memcpy", text)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "rows.csv")
            table.write_csv(path, self.rows)
            with open(path, newline="") as f:
                got = list(csv.DictReader(f))
        self.assertEqual(len(got), 5)
        noise = next(r for r in got if r["measurement"] == "rle compress, noise / memcpy")
        self.assertEqual((noise["median"], noise["min"], noise["max"], noise["rounds"]), ("6", "4", "8", "2"))
        self.assertEqual(noise["program"], "codecs")


if __name__ == "__main__":
    unittest.main()
