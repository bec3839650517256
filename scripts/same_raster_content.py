#!/usr/bin/python3
"""Compares what rasters decode to, whatever their compression, with GDAL's bindings.

    /usr/bin/python3 scripts/same_raster_content.py EXPECTED ROWS COLS BANDS FILE...

EXPECTED holds float32 samples in native byte order, band after band, each
band rows x cols in row order (or is a raster itself when ROWS is "-"). Each
FILE must decode to the same bits, NaN included, band after band. Prints "ok"
or each mismatch; the status is 0 only for "ok".
"""

import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def decoded(path):
    dataset = gdal.Open(path)
    bands = [dataset.GetRasterBand(b + 1).ReadAsArray().astype(np.float32) for b in range(dataset.RasterCount)]
    return np.stack(bands)


def main():
    expected_path, rows, cols, bands = sys.argv[1:5]
    if rows == "-":
        expected = decoded(expected_path)
    else:
        expected = np.fromfile(expected_path, dtype=np.float32).reshape(int(bands), int(rows), int(cols))
    problems = []
    for path in sys.argv[5:]:
        got = decoded(path)
        if got.shape != expected.shape:
            problems.append(f"{path}: shape {got.shape}, expected {expected.shape}")
            continue
        differing = np.count_nonzero(got.view(np.uint32) != expected.view(np.uint32))
        if differing:
            problems.append(f"{path}: {differing} samples differ")
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
