#!/usr/bin/python3
"""The record's affine_pixel and affine_map checked against the registered cube by an independent resampler.

  check_affine.py pair DIR REF_ROWS REF_COLS TGT_ROWS TGT_COLS mat|geotiff
      writes DIR/reference and DIR/target (.mat with scipy, or .tif with GDAL: both in UTM 33N, the target's grid
      offset from the reference's and of another pixel size), of random samples, three bands.
  check_affine.py check RECORD REGISTERED TARGET
      resamples every band of TARGET by the record's matrix with GDAL's warper (nearest sample for the grid
      answer, cubic convolution for the refined one; scipy's map_coordinates too for the grid) and compares the
      result with the REGISTERED cube. With affine_map, the warp goes through the target's own geotransform and
      the reference's grid as well. Prints "ok <largest difference> <pixels compared>" or the failure.

Where they are compared: the grid answer everywhere except at positions within 1e-6 of a cell's edge (either
neighbour is right) and, as the assembly shifts a warped frame, where the shifted pixel leaves the frame; the refined
answer where the 4 x 4 neighbourhood of the cubic lies in the target. The registered samples are the interpolated
values truncated toward zero, so a refined sample may differ from the resampled one by less than 1 and the truncated
ones by 1 where rounding puts a value on a whole number's other side.
"""
import json
import os
import sys

import numpy as np
import scipy.io as sio
import scipy.ndimage as ndi
from osgeo import gdal, osr

gdal.UseExceptions()

BANDS = 3
TIE_MARGIN = 1e-6
REFERENCE_GRID = (500000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0)
TARGET_GRID = (500013.0, 3.0, 0.0, 4099991.0, 0.0, -3.0)


def utm33():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    return srs.ExportToWkt()


def random_cube(rows, cols, seed):
    return np.random.default_rng(seed).integers(1, 20000, size=(rows, cols, BANDS)).astype(np.int32)


def write_geotiff(path, cube, grid):
    out = gdal.GetDriverByName("GTiff").Create(path, cube.shape[1], cube.shape[0], BANDS, gdal.GDT_Int32)
    out.SetGeoTransform(grid)
    out.SetProjection(utm33())
    for b in range(BANDS):
        out.GetRasterBand(b + 1).WriteArray(cube[:, :, b])
    out = None


def make_pair(folder, ref_rows, ref_cols, tgt_rows, tgt_cols, kind):
    reference = random_cube(ref_rows, ref_cols, 1)
    target = random_cube(tgt_rows, tgt_cols, 2)
    if kind == "mat":
        sio.savemat(os.path.join(folder, "reference.mat"), {"reference": reference})
        sio.savemat(os.path.join(folder, "target.mat"), {"target": target})
    else:
        write_geotiff(os.path.join(folder, "reference.tif"), reference, REFERENCE_GRID)
        write_geotiff(os.path.join(folder, "target.tif"), target, TARGET_GRID)


def read_cube(path):
    """rows x cols x bands as doubles; NaN stays NaN."""
    if path.endswith(".mat"):
        variables = {k: v for k, v in sio.loadmat(path).items() if not k.startswith("__")}
        cube = next(iter(variables.values())).astype(np.float64)
        return cube if cube.ndim == 3 else cube[:, :, None], None, None
    data = gdal.Open(path)
    cube = np.dstack([data.GetRasterBand(b + 1).ReadAsArray().astype(np.float64) for b in range(data.RasterCount)])
    return cube, data.GetGeoTransform(), data.GetProjection()


def as_geotransform(m):
    (a, b, c), (d, e, f) = m
    return (c, a, b, f, d, e)


def compose(outer, inner):
    """Geotransforms: outer after inner."""
    o = np.array([[outer[1], outer[2], outer[0]], [outer[4], outer[5], outer[3]], [0, 0, 1]])
    i = np.array([[inner[1], inner[2], inner[0]], [inner[4], inner[5], inner[3]], [0, 0, 1]])
    m = o @ i
    return (m[0, 2], m[0, 0], m[0, 1], m[1, 2], m[1, 0], m[1, 1])


def gdal_warp(target, rows, cols, target_grid, output_grid, projection, algorithm):
    """Every band of `target` read at each output pixel through output_grid then the inverse of target_grid."""
    source = gdal.GetDriverByName("MEM").Create("", target.shape[1], target.shape[0], target.shape[2],
                                                gdal.GDT_Float64)
    output = gdal.GetDriverByName("MEM").Create("", cols, rows, target.shape[2], gdal.GDT_Float64)
    for data, grid in ((source, target_grid), (output, output_grid)):
        data.SetGeoTransform(grid)
        if projection:
            data.SetProjection(projection)
    for b in range(target.shape[2]):
        source.GetRasterBand(b + 1).WriteArray(target[:, :, b])
        output.GetRasterBand(b + 1).Fill(np.nan)
    # XSCALE/YSCALE=1: the kernel keeps its width when the map shrinks, as the registration's does.
    gdal.Warp(output, source, resampleAlg=algorithm, errorThreshold=0, warpOptions=["XSCALE=1", "YSCALE=1"])
    return np.dstack([output.GetRasterBand(b + 1).ReadAsArray() for b in range(target.shape[2])])


def positions(matrix, rows, cols):
    """Target positions (X', Y') in GDAL's convention of every reference pixel centre."""
    (a, b, c), (d, e, f) = matrix
    Y, X = np.mgrid[0:rows, 0:cols] + 0.5
    return a * X + b * Y + c, d * X + e * Y + f


def near_edge(position):
    fraction = position - np.floor(position)
    return (fraction < TIE_MARGIN) | (fraction > 1 - TIE_MARGIN)


def grid_mask(record, tx, ty, rows, cols):
    result = record["result"]
    Y, X = np.mgrid[0:rows, 0:cols]
    shifted_inside = (Y + result["dy"] >= 0) & (Y + result["dy"] < rows) & (X + result["dx"] >= 0) & \
        (X + result["dx"] < cols)
    return ~near_edge(tx) & ~near_edge(ty) & shifted_inside


def cubic_mask(tx, ty, target_rows, target_cols):
    col, row = tx - 0.5, ty - 0.5  # the target's index coordinates
    return (col > 1) & (col < target_cols - 2) & (row > 1) & (row < target_rows - 2)


def fail(message):
    print(message)
    sys.exit(1)


def check(record_path, registered_path, target_path):
    record = json.load(open(record_path))
    registered, _, _ = read_cube(registered_path)
    target, target_grid, projection = read_cube(target_path)
    rows, cols = registered.shape[:2]
    grid = record["affine_answer"] == "grid"
    tx, ty = positions(record["affine_pixel"], rows, cols)
    expected = gdal_warp(target, rows, cols, (0, 1, 0, 0, 0, 1), as_geotransform(record["affine_pixel"]), "",
                         "near" if grid else "cubic")
    if record["affine_map"] is not None:
        reference_grid = gdal.Open(record["inputs"]["reference"]["path"]).GetGeoTransform()
        through_map = gdal_warp(target, rows, cols, target_grid,
                                compose(as_geotransform(record["affine_map"]), reference_grid), projection,
                                "near" if grid else "cubic")
    mask = grid_mask(record, tx, ty, rows, cols) if grid else cubic_mask(tx, ty, *target.shape[:2])
    if grid:
        # Outside the target the registered cube holds 0 (MAT) or no data (NaN); GDAL's warper leaves its fill.
        outside = np.isnan(expected[:, :, 0])
        expected[outside] = 0
        registered = np.nan_to_num(registered, nan=0.0)
        by_scipy = np.dstack([ndi.map_coordinates(target[:, :, b], [np.floor(ty), np.floor(tx)], order=0,
                                                  mode="constant", cval=0.0) for b in range(target.shape[2])])
        if not np.array_equal(by_scipy[mask], expected[mask]):
            fail("GDAL's and scipy's nearest samples differ")
        tolerance = 0.0
    else:
        tolerance = 1.0
    compared = int(mask.sum())
    if compared < rows * cols // 4:
        fail(f"only {compared} of {rows * cols} pixels compared")
    difference = np.abs(registered[mask] - np.trunc(expected[mask])).max()
    if difference > tolerance:
        fail(f"affine_pixel: largest difference {difference} > {tolerance}")
    if record["affine_map"] is not None:
        if grid:
            through_map[np.isnan(through_map[:, :, 0])] = 0
        map_difference = np.abs(registered[mask] - np.trunc(through_map[mask])).max()
        if map_difference > tolerance:
            fail(f"affine_map: largest difference {map_difference} > {tolerance}")
        difference = max(difference, map_difference)
    print(f"ok {difference:g} {compared}")


if __name__ == "__main__":
    if len(sys.argv) == 8 and sys.argv[1] == "pair":
        make_pair(sys.argv[2], *map(int, sys.argv[3:7]), sys.argv[7])
    elif len(sys.argv) == 5 and sys.argv[1] == "check":
        check(*sys.argv[2:5])
    else:
        fail(__doc__)
