#!/usr/bin/python3
"""The Python module's call beside the program's run on the same pair.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 scripts/python_timing.py BUILD REFERENCE.mat TARGET.mat [REPEAT]

For each of the grid search and --refine: the program's wall time and its
record's stages (the total, the write of the registered cube), the Python
call's register() and resample() on arrays already in memory, and the time of
turning the arrays into the library's views (the conversion). The program's
run and the Python calls alternate, so that a change of the machine's load
meets both alike; medians of REPEAT rounds (5), the load average before and
after."""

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


def seconds(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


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
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        for refine in (False, True):
            result = velkaro.register(reference, target, refine=refine)
            rounds = []
            for _ in range(repeat):
                program = program_run(build, reference_path, target_path, refine, folder)
                register = seconds(lambda: velkaro.register(reference, target, refine=refine))
                resample = seconds(lambda: velkaro.resample(target, result))
                conversion = seconds(lambda: (velkaro._cube(reference, "reference", -1),
                                              velkaro._cube(target, "target", -1)))
                rounds.append(program + (register, resample, conversion))
            wall, total, write, register, resample, conversion = (
                statistics.median(values) for values in zip(*rounds))
            print(f"{'refine' if refine else 'grid':10} {wall:12.4f} {total:12.4f} {write:12.4f} {total - write:12.4f}"
                  f" {register:12.4f} {resample:12.4f} {conversion:12.6f}")
    print("load average %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
