"""Tests of bench/plot.py: the grouping of results into panels and bars, the
checks on its input, and a PNG written end to end. Run with Debian's python3
(python3-matplotlib): python3 -m unittest discover -s tests/plot -p '*_test.py'
"""

import contextlib
import io
import json
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import plot  # noqa: E402

SAMPLE = os.path.join(HERE, "bench-sample.json")


def sample_records():
    with open(SAMPLE, encoding="utf-8") as f:
        return json.load(f)


class ArrangeTest(unittest.TestCase):
    def test_panels_groups_and_bars_follow_files_widths_and_paths(self):
        panels = plot.arrange(sample_records())
        # Files in order of appearance; widths ascending whatever the order.
        self.assertEqual([p["file"] for p in panels], ["samples/checker.tga", "data/runs.bin"])
        self.assertEqual([g["width"] for g in panels[0]["groups"]], [8, 32])
        self.assertEqual([g["width"] for g in panels[1]["groups"]], [16])

        wide = panels[0]["groups"][1]
        # Paths in kernel order though the file lists avx2 first; memcpy last.
        self.assertEqual(wide["bars"], [
            ("scalar encode", "scalar", 4.5), ("scalar decode", "scalar", 21.8),
            ("sse2 encode", "sse2", 6.6), ("sse2 decode", "sse2", 14.0),
            ("avx2 encode", "avx2", 5.7), ("avx2 decode", "avx2", 21.1),
            # Median of the three runs' baselines 38.8, 41.8 and 38.9.
            ("memcpy", None, 38.9),
        ])
        self.assertAlmostEqual(wide["stream_share"], 50758 / 262162)
        # A width measured on two paths only has two pairs of bars.
        self.assertEqual([b[0] for b in panels[0]["groups"][0]["bars"]],
                         ["scalar encode", "scalar decode", "avx2 encode", "avx2 decode", "memcpy"])
        self.assertEqual(panels[1]["groups"][0]["bars"][-1], ("memcpy", None, 30.0))

    def test_unknown_paths_follow_the_known_ones_alphabetically(self):
        records = [dict(r, path=p) for r, p in zip(sample_records()[:3], ["zz", "avx2", "aa"])]
        bars = plot.arrange(records)[0]["groups"][0]["bars"]
        self.assertEqual([b[1] for b in bars[::2]], ["avx2", "aa", "zz", None])

    def test_title_names_every_cpu(self):
        records = sample_records()
        records[0]["cpu"] = "Other CPU"
        self.assertEqual(plot.title_of(records),
                         "Ostrel encode and decode throughput on Example CPU @ 3.0GHz / Other CPU")


class LoadTest(unittest.TestCase):
    def test_refuses_input_it_cannot_draw(self):
        good = sample_records()[0]
        cases = [
            ("not json", "{", "is not JSON"),
            ("not an array", json.dumps(good), "must hold a JSON array"),
            ("empty", "[]", "holds no results"),
            ("not an object", "[1]", "result 0 is not an object"),
            ("missing keys", json.dumps([{k: v for k, v in good.items() if k not in ("cpu", "decode_gbps")}]),
             "result 0 lacks cpu, decode_gbps"),
            ("bad width", json.dumps([dict(good, width=12)]), "width 12, not 8, 16, 32 or 64"),
            ("width as text", json.dumps([dict(good, width="32")]), "width '32'"),
            ("negative", json.dumps([dict(good, encode_gbps=-1)]), "encode_gbps -1, not a number >= 0"),
            ("text number", json.dumps([dict(good, memcpy_gbps="fast")]), "memcpy_gbps 'fast'"),
            ("duplicate", json.dumps([good, good]), "appears twice"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(plot.InputError) as caught:
                    plot.load(text, "results.json")
                self.assertIn(message, str(caught.exception))

    def test_accepts_the_programs_output(self):
        with open(SAMPLE, encoding="utf-8") as f:
            self.assertEqual(len(plot.load(f.read())), 6)


class MainTest(unittest.TestCase):
    def test_writes_a_png(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "bench.png")
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(plot.main([SAMPLE, "-o", out]), 0)
            with open(out, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", head[16:24])
            # Two panels stacked: taller than wide, and at least 7 inches wide at 120 dpi.
            self.assertGreaterEqual(width, 840)
            self.assertGreater(height, width)

    def test_reports_a_missing_file(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(plot.main(["/nonexistent/results.json", "-o", "unused.png"]), 2)
        self.assertIn("cannot read /nonexistent/results.json", err.getvalue())


if __name__ == "__main__":
    unittest.main()
