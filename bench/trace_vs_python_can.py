#!/usr/bin/env python3
"""Reads the same large trace files with this program's reader (bench_trace, block by block as the
Trace tab reads them) and with python-can's TRCReader, side by side, and prints the CPU time of
each and the ratio. Then, for every log format, 200000 frames written by our writer: our write and
read rates and python-can's reader on the same file.

Usage (Debian's python3, which sees the python3-can package):
    /usr/bin/python3 bench/trace_vs_python_can.py [BUILD_DIR] [LARGE_DIR]

BUILD_DIR defaults to build/, LARGE_DIR to $RARO_TRACE_LARGE_DIR or /tmp/raro-trace-large (made
with tests/data/traces/make_traces.py large). Without python-can the comparison is skipped.
Exit status 0 also when skipped; 1 when a run fails.
"""
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = (("large_600k_v2_1.trc", "BM_ParseTrc21/"), ("large_600k_v1_0.trc", "BM_ParseTrc10/"))
REPETITIONS = 3


def ours(build, benchmark, large):
    """CPU seconds per read (median of the repetitions), from bench_trace's JSON output."""
    env = dict(os.environ, RARO_TRACE_LARGE_DIR=large, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run(
        [os.path.join(build, "bench", "bench_trace"), "--benchmark_filter=" + benchmark,
         "--benchmark_format=json", "--benchmark_repetitions=%d" % REPETITIONS],
        env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"]
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]
    if not runs or runs[0].get("error_occurred"):
        raise RuntimeError("bench_trace did not time " + benchmark)
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[runs[0]["time_unit"]]
    return runs[0]["cpu_time"] * unit


def python_can(can_trc, path):
    """CPU seconds of one full read with TRCReader (median of the repetitions), and the count."""
    times, count = [], 0
    for _ in range(REPETITIONS):
        start = time.process_time()
        count = sum(1 for _ in can_trc.TRCReader(path))
        times.append(time.process_time() - start)
    times.sort()
    return times[len(times) // 2], count


# Our writer's file per format, and python-can's reader of it (None: python-can has none).
FORMATS = (("Orvalink CSV", "csv", None), ("PCAN trace", "trc", "TRCReader"),
           ("Vector ASC", "asc", "ASCReader"), ("Vector BLF", "blf", "BLFReader"),
           ("candump log", "log", "CanutilsLogReader"), ("pcapng", "pcapng", None))


def bench_json(build, benchmark, env_extra):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", **env_extra)
    out = subprocess.run(
        [os.path.join(build, "bench", "bench_trace"), "--benchmark_filter=" + benchmark,
         "--benchmark_format=json", "--benchmark_repetitions=%d" % REPETITIONS],
        env=env, check=True, capture_output=True, text=True).stdout
    return [b for b in json.loads(out)["benchmarks"]
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"]


def every_format(build):
    """Reads and writes of every format: ours in frames/s, python-can's reader on the same file."""
    import tempfile
    import can
    with tempfile.TemporaryDirectory() as files:
        reads = bench_json(build, "BM_ReadFormat/", {"RARO_BENCH_FILES_DIR": files})
        writes = bench_json(build, "BM_WriteFormat/", {})
        print()
        print("%-14s %12s %12s %14s %7s" % ("format", "write fr/s", "read fr/s", "python-can CPU",
                                            "ratio"))
        for index, (name, suffix, reader) in enumerate(FORMATS):
            read = next(b for b in reads if b["name"].startswith("BM_ReadFormat/%d_" % index))
            ours_s = read["cpu_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[read["time_unit"]]
            write = [b for b in writes if b.get("label", "").startswith(name)]
            write_rates = "/".join("%.2fM" % (b["items_per_second"] / 1e6) for b in write)
            theirs = "n/a"
            ratio = ""
            if reader:
                path = os.path.join(files, "bench." + suffix)
                times = []
                # One read each: python-can takes seconds per file on a shared machine.
                for _ in range(1):
                    start = time.process_time()
                    sum(1 for _ in getattr(can, reader)(path))
                    times.append(time.process_time() - start)
                times.sort()
                theirs_s = times[len(times) // 2]
                theirs = "%.0f ms" % (theirs_s * 1e3)
                ratio = "%.1fx" % (theirs_s / ours_s)
            print("%-14s %12s %10.2f M %14s %7s" % (name, write_rates, read["items_per_second"] / 1e6,
                                                     theirs, ratio))
        print("(BLF writes: zlib level 6 / stored; ratio = python-can CPU / ours CPU on the same file)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    large = sys.argv[2] if len(sys.argv) > 2 else os.environ.get(
        "RARO_TRACE_LARGE_DIR", "/tmp/raro-trace-large")
    try:
        import can.io.trc as can_trc
    except ImportError:
        print("python-can is not installed (Debian: python3-can): comparison skipped")
        return 0
    import logging
    logging.getLogger("can").setLevel(logging.ERROR)
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    print("%-22s %10s %12s %14s %12s %7s" % ("file", "frames", "ours CPU", "python-can CPU",
                                              "ours fr/s", "ratio"))
    for name, benchmark in FILES:
        path = os.path.join(large, name)
        if not os.path.exists(path):
            print("%s missing: run tests/data/traces/make_traces.py large %s" % (path, large))
            continue
        ours_s = ours(build, benchmark, large)
        theirs_s, frames = python_can(can_trc, path)
        print("%-22s %10d %10.0f ms %12.0f ms %10.2f M %6.1fx" % (
            name, frames, ours_s * 1e3, theirs_s * 1e3, frames / ours_s / 1e6, theirs_s / ours_s))
    every_format(build)
    return 0


if __name__ == "__main__":
    sys.exit(main())
