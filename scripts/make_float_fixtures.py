#!/usr/bin/python3
"""Writes the floating-point raster fixtures of tests/test_float_samples_cli.cpp into tests/fixtures/raster/float.

Run with Debian's interpreter (numpy, scipy and python3-gdal):
    /usr/bin/python3 scripts/make_float_fixtures.py
Each file is a reflectance twin of an integer fixture of tests/fixtures/raster (scene.mat, target.mat, written by
scripts/make_raster_fixtures.py): the same cube divided by 10 000 as float32, written by GDAL's Python bindings.
The files are committed; rerun this only to change them, and review the diff.
"""

import os

import numpy as np
import scipy.io as sio
from osgeo import gdal

gdal.UseExceptions()
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RASTER = os.path.join(ROOT, "tests", "fixtures", "raster")
OUT = os.path.join(RASTER, "float")
BORDER = 5  # rows at the top and columns at the right without data


def save_geotiff(name, cube, nodata=None):
    rows, cols, bands = cube.shape
    types = {np.dtype("float32"): gdal.GDT_Float32, np.dtype("float64"): gdal.GDT_Float64,
             np.dtype("int32"): gdal.GDT_Int32}
    dataset = gdal.GetDriverByName("GTiff").Create(os.path.join(OUT, name), cols, rows, bands, types[cube.dtype],
                                                   ["COMPRESS=DEFLATE"])
    for b in range(bands):
        band = dataset.GetRasterBand(b + 1)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        band.WriteArray(cube[:, :, b])
    dataset = None


def bordered(cube, value):
    out = cube.copy()
    out[:BORDER, :, :] = value
    out[:, -BORDER:, :] = value
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    scene = sio.loadmat(os.path.join(RASTER, "scene.mat"))["scene"].astype(np.float64)
    target = sio.loadmat(os.path.join(RASTER, "target.mat"))["target"].astype(np.float64)
    save_geotiff("scene_reflectance.tif", (scene / 10000.0).astype(np.float32))
    save_geotiff("scene_reflectance64.tif", scene / 10000.0)
    save_geotiff("target_reflectance.tif", (target / 10000.0).astype(np.float32))
    # The whole-number twin in floats, scaled like any floating-point raster.
    save_geotiff("target_whole.tif", target.astype(np.float32))
    # A target without data along two edges: NaN in floats, a declared nodata
    # value in integers, and an undeclared fill value far above the bulk.
    save_geotiff("target_nan_border.tif", bordered(target / 10000.0, np.nan).astype(np.float32))
    save_geotiff("target_int_border.tif", bordered(target, -9999).astype(np.int32), nodata=-9999)
    save_geotiff("target_fill_border.tif", bordered(target / 10000.0, -9999.0).astype(np.float32))


if __name__ == "__main__":
    main()
