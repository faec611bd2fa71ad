"""Tests of bench/plot.py: the grouping of results into panels and bars, the
checks on its input, and a PNG written end to end. Run with Debian's python3
(python3-matplotlib): python3 -m unittest discover -s tests/plot -p '*_test.py'
"""

import contextlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import plot  # noqa: E402

SAMPLE = os.path.join(HERE, "bench-sample.json")
PLOT = os.path.join(HERE, "..", "..", "bench", "plot.py")


def fake_interpreter(directory, status, name="python3"):
    """An executable that stands for a python3: exits with `status` whatever it is asked."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nexit {status}\n")
    os.chmod(path, 0o755)
    return path


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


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


class InterpreterTest(unittest.TestCase):
    """plot.py run by a python3 without matplotlib (a pyenv one first on PATH)."""

    def test_candidates_are_debians_python_then_each_python3_on_the_path_once(self):
        with tempfile.TemporaryDirectory() as d:
            debian = fake_interpreter(os.path.join(d, "usr-bin"), 0)
            first = fake_interpreter(os.path.join(d, "a"), 0)
            second = fake_interpreter(os.path.join(d, "b"), 0)
            not_executable = fake_interpreter(os.path.join(d, "c"), 0)
            os.chmod(not_executable, 0o644)
            os.symlink(os.path.join(d, "a"), os.path.join(d, "a-again"))
            search = os.pathsep.join([os.path.join(d, x) for x in ("a", "c", "missing", "a-again", "usr-bin", "b")])
            with mock.patch.object(plot, "DEBIAN_PYTHON", debian):
                self.assertEqual(plot.candidate_interpreters(search), [debian, first, second])

    def test_the_first_candidate_that_imports_matplotlib_is_chosen(self):
        with tempfile.TemporaryDirectory() as d:
            lacking = fake_interpreter(os.path.join(d, "lacking"), 1)
            having = fake_interpreter(os.path.join(d, "having"), 0)
            also = fake_interpreter(os.path.join(d, "also"), 0)
            missing = os.path.join(d, "missing", "python3")
            self.assertEqual(plot.interpreter_with_matplotlib([missing, lacking, having, also]), having)
            self.assertIsNone(plot.interpreter_with_matplotlib([missing, lacking]))
            self.assertIsNone(plot.interpreter_with_matplotlib([]))

    def test_runs_itself_under_an_interpreter_that_has_matplotlib(self):
        # python3 -S has no site packages, so no matplotlib: the case of a
        # python3 first on PATH that lacks it, while this one has it.
        if subprocess.run([sys.executable, "-S", "-c", "import matplotlib"], capture_output=True).returncode == 0:
            self.skipTest("matplotlib is importable without site packages here")
        with tempfile.TemporaryDirectory() as d:
            os.symlink(sys.executable, os.path.join(d, "python3"))
            env = {k: v for k, v in os.environ.items() if k != plot.REEXEC_VARIABLE}
            env["PATH"] = d + os.pathsep + env.get("PATH", "")
            out = os.path.join(d, "bench.png")
            run = subprocess.run([sys.executable, "-S", PLOT, SAMPLE, "-o", out], env=env, capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("lacks matplotlib; running under ", run.stderr)
            self.assertEqual(run.stdout, f"plot.py: wrote {out}\n")
            self.assertIsNotNone(png_size(out))

    def test_says_how_to_get_matplotlib_where_no_interpreter_has_it(self):
        with tempfile.TemporaryDirectory() as d:
            debian = fake_interpreter(os.path.join(d, "usr-bin"), 1)
            on_path = fake_interpreter(os.path.join(d, "bin"), 1)
            out = os.path.join(d, "bench.png")
            err = io.StringIO()
            env = {k: v for k, v in os.environ.items() if k != plot.REEXEC_VARIABLE}
            env["PATH"] = os.path.join(d, "bin")
            with mock.patch.object(plot, "has_matplotlib", return_value=False), \
                    mock.patch.object(plot, "DEBIAN_PYTHON", debian), \
                    mock.patch.dict(os.environ, env, clear=True), \
                    mock.patch.object(os, "execv") as execv, contextlib.redirect_stderr(err):
                self.assertEqual(plot.main([SAMPLE, "-o", out]), 2)
            execv.assert_not_called()
            self.assertFalse(os.path.exists(out))
            message = err.getvalue()
            self.assertIn(f"matplotlib is missing from {sys.executable}", message)
            self.assertIn(f"(tried: {debian}, {on_path})", message)
            self.assertIn("apt-get install python3-matplotlib", message)
            self.assertTrue(message.endswith(f"and run: {debian} {os.path.abspath(PLOT)} {SAMPLE} -o {out}\n"),
                            message)


if __name__ == "__main__":
    unittest.main()
