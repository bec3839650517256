#!/usr/bin/python3
"""The Python module's call beside the program's run on the same pair.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 scripts/python_timing.py BUILD REFERENCE.mat TARGET.mat [REPEAT]

For each of the grid search and --refine: the program's wall time and its
record's stages (the total, the write of the registered cube), the Python
call's register() and resample() on arrays already in memory, and the time of
turning the arrays into the library's views (the conversion). Medians of
REPEAT runs (5)."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io as sio

import velkaro


def only_variable(path):
    (cube,) = [value for name, value in sio.loadmat(path).items() if not name.startswith("__")]
    # The program truncates a MAT file's doubles toward zero, as astype does.
    return cube.astype(np.int32) if cube.dtype.kind == "f" else cube


def median_of(repeat, measure):
    return statistics.median(measure() for _ in range(repeat))


def program_run(build, reference, target, refine, folder):
    record = os.path.join(folder, "record.json")
    arguments = [os.path.join(build, "velkaro", "velkaro"), "--json", record] + (["--refine"] if refine else [])
    started = time.perf_counter()
    subprocess.run(arguments + [reference, target], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - started
    stages = json.load(open(record))["stages"]
    return wall, stages["total"], stages["write"]


def main():
    build, reference_path, target_path = (os.path.abspath(path) for path in sys.argv[1:4])
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    reference, target = only_variable(reference_path), only_variable(target_path)
    print(f"pair {reference.shape} onto {target.shape}, {os.cpu_count()} cores, median of {repeat}")
    print(f"{'':10} {'program wall':>12} {'stages total':>12} {'of it write':>12} {'total-write':>12}"
          f" {'py register':>12} {'py resample':>12} {'conversion':>12}")
    with tempfile.TemporaryDirectory() as folder:
        for refine in (False, True):
            runs = [program_run(build, reference_path, target_path, refine, folder) for _ in range(repeat)]
            wall, total, write = (statistics.median(run[i] for run in runs) for i in range(3))

            def register():
                started = time.perf_counter()
                velkaro.register(reference, target, refine=refine)
                return time.perf_counter() - started

            result = velkaro.register(reference, target, refine=refine)

            def resample():
                started = time.perf_counter()
                velkaro.resample(target, result)
                return time.perf_counter() - started

            def conversion():
                started = time.perf_counter()
                velkaro._cube(reference, "reference", -1)
                velkaro._cube(target, "target", -1)
                return time.perf_counter() - started

            print(f"{'refine' if refine else 'grid':10} {wall:12.4f} {total:12.4f} {write:12.4f} {total - write:12.4f}"
                  f" {median_of(repeat, register):12.4f} {median_of(repeat, resample):12.4f}"
                  f" {median_of(repeat, conversion):12.6f}")


if __name__ == "__main__":
    main()
