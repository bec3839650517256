#!/usr/bin/python3
"""Writes the floating-point MAT fixtures of tests/test_float_samples_cli.cpp into tests/fixtures/mat_float.

Run with Debian's interpreter (numpy and scipy):
    /usr/bin/python3 scripts/make_mat_float_fixtures.py
Each file is a reflectance twin of an integer fixture of tests/fixtures/raster (scene.mat, target.mat, written by
scripts/make_raster_fixtures.py): the same cube divided by 10 000, as double or single, written by scipy.io.savemat.
The files are committed; rerun this only to change them, and review the diff.
"""

import os

import numpy as np
import scipy.io as sio

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RASTER = os.path.join(ROOT, "tests", "fixtures", "raster")
OUT = os.path.join(ROOT, "tests", "fixtures", "mat_float")
BORDER = 5  # rows at the top and columns at the right without data, as in the float raster fixtures


def save(name, variable, cube):
    sio.savemat(os.path.join(OUT, name), {variable: cube}, do_compression=True)


def bordered(cube, value):
    out = cube.copy()
    out[:BORDER, :, :] = value
    out[:, -BORDER:, :] = value
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    scene = sio.loadmat(os.path.join(RASTER, "scene.mat"))["scene"].astype(np.float64)
    target = sio.loadmat(os.path.join(RASTER, "target.mat"))["target"].astype(np.float64)
    save("scene_reflectance.mat", "scene", scene / 10000.0)
    save("target_reflectance.mat", "target", target / 10000.0)
    save("target_reflectance_single.mat", "target", (target / 10000.0).astype(np.float32))
    # Without data along two edges: NaN, and an undeclared fill value far above the bulk.
    save("target_nan_border.mat", "target", bordered(target / 10000.0, np.nan))
    save("target_fill_border.mat", "target", bordered(target / 10000.0, -9999.0))
    # One band holding an infinity: its pixel is no data in every band.
    infinite = target / 10000.0
    infinite[20, 30, 2] = np.inf
    save("target_one_infinity.mat", "target", infinite)


if __name__ == "__main__":
    main()
