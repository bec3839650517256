#!/usr/bin/python3
"""A --geo record's affine_map and affine_pixel checked against its registered cube by GDAL's own warper.

  check_geo.py RECORD REGISTERED REFERENCE TARGET

affine_map: the original TARGET warped by gdal.Warp onto the REFERENCE's grid, each pixel read through affine_map
after the reference's geotransform (cubic convolution, exact transformer), must give the REGISTERED cube: the same
no-data pixels, and samples within what the output's integers keep (1 / sample_scale of the window's import) and
float32's rounding. affine_pixel: at the centres of the window's pixels that land on the target, the target
positions GDAL's transformer gives for affine_map (the whole grid for a record of --apply) must lie within affine_pixel_deviation (+1e-6) of affine_pixel's.
Prints "ok <largest sample difference> <largest position difference> <pixels compared>" or the failure, status 1.
"""
import json
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def fail(message):
    print(message)
    sys.exit(1)


def as_geotransform(m):
    (a, b, c), (d, e, f) = m
    return (c, a, b, f, d, e)


def compose(outer, inner):
    """Geotransforms: outer after inner."""
    o = np.array([[outer[1], outer[2], outer[0]], [outer[4], outer[5], outer[3]], [0, 0, 1]])
    i = np.array([[inner[1], inner[2], inner[0]], [inner[4], inner[5], inner[3]], [0, 0, 1]])
    m = o @ i
    return (m[0, 2], m[0, 0], m[0, 1], m[1, 2], m[1, 0], m[1, 1])


def read(path):
    data = gdal.Open(path)
    return np.stack([data.GetRasterBand(b + 1).ReadAsArray().astype(np.float64) for b in range(data.RasterCount)])


def main(record_path, registered_path, reference_path, target_path):
    record = json.load(open(record_path))
    reference = gdal.Open(reference_path)
    target = gdal.Open(target_path)
    read_at = compose(as_geotransform(record["affine_map"]), reference.GetGeoTransform())
    rows, cols = reference.RasterYSize, reference.RasterXSize
    grid = gdal.GetDriverByName("MEM").Create("", cols, rows, target.RasterCount, gdal.GDT_Float64)
    grid.SetGeoTransform(read_at)
    grid.SetProjection(reference.GetProjection())
    for b in range(target.RasterCount):
        grid.GetRasterBand(b + 1).SetNoDataValue(float("nan"))
        grid.GetRasterBand(b + 1).Fill(float("nan"))
    gdal.Warp(grid, target, resampleAlg="cubic", errorThreshold=0, dstNodata=float("nan"))
    expected = np.stack([grid.GetRasterBand(b + 1).ReadAsArray() for b in range(target.RasterCount)])
    registered = read(registered_path)
    if registered.shape != expected.shape:
        fail(f"shapes {registered.shape} and {expected.shape}")
    if not np.array_equal(np.isnan(registered), np.isnan(expected)):
        fail(f"no data differs at {int((np.isnan(registered) != np.isnan(expected)).sum())} samples")
    inside = ~np.isnan(expected)
    scale = record["inputs"]["target"].get("sample_scale", 1.0)
    tolerance = 1.0 / scale + 2.0 ** -23 * np.abs(expected[inside])
    difference = np.abs(registered[inside] - expected[inside])
    if np.any(difference > tolerance):
        fail(f"affine_map: largest difference {difference.max()}")

    # A record of --apply has no window: the whole grid then, the points off the target left out.
    window = record["geo"]["window"] if "geo" in record else {"row": 0, "column": 0, "rows": rows, "columns": cols}
    Y, X = np.mgrid[0:window["rows"], 0:window["columns"]] + 0.5
    X, Y = (X + window["column"]).ravel(), (Y + window["row"]).ravel()
    transformer = gdal.Transformer(target, grid, [])
    points, success = transformer.TransformPoints(1, list(zip(X, Y)))
    points, success = np.array(points), np.array(success, dtype=bool)
    on_target = success & (points[:, 0] >= 0) & (points[:, 0] <= target.RasterXSize) & (points[:, 1] >= 0) & \
        (points[:, 1] <= target.RasterYSize)
    (a, b, c), (d, e, f) = record["affine_pixel"]
    away = np.hypot(a * X + b * Y + c - points[:, 0], d * X + e * Y + f - points[:, 1])[on_target]
    if away.max() > record["affine_pixel_deviation"] + 1e-6:
        fail(f"affine_pixel: {away.max()} pixels from the map, beyond {record['affine_pixel_deviation']}")
    print(f"ok {difference.max():g} {away.max():g} {int(inside[0].sum())}")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        fail(__doc__)
    main(*sys.argv[1:5])
