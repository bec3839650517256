#!/usr/bin/python3
"""Checks a registered GeoTIFF or ENVI file with GDAL's Python bindings.

    /usr/bin/python3 scripts/check_raster_output.py OUTPUT REFERENCE TARGET REGISTERED_MAT

OUTPUT must carry REFERENCE's geotransform and projection, TARGET's band
wavelengths, fwhm and units, NaN as every band's nodata value, and the samples
of REGISTERED_MAT (velkaro's MAT output of the same run) as 32-bit floats,
with NaN exactly where the MAT file holds the zeros outside the target's
footprint. Prints "ok" and the count of no-data pixels, or each mismatch;
the status is 0 only for "ok".
"""

import math
import sys

import numpy as np
import scipy.io as sio
from osgeo import gdal, osr

gdal.UseExceptions()


def band_items(dataset, name):
    """Each band's item, or else its entry of the ENVI header's list."""
    listed = (dataset.GetMetadataItem(name, "ENVI") or "").strip("{} ").split(",")
    items = []
    for b in range(dataset.RasterCount):
        item = dataset.GetRasterBand(b + 1).GetMetadataItem(name)
        if item is None and b < len(listed) and listed[b].strip():
            item = listed[b].strip()
        items.append(item)
    return items


def as_numbers(items):
    return [float(item) if item not in (None, "") else None for item in items]


def same_projection(a, b):
    if not a and not b:
        return True
    first, second = osr.SpatialReference(), osr.SpatialReference()
    first.ImportFromWkt(a)
    second.ImportFromWkt(b)
    return bool(first.IsSame(second))


def open_raster(path):
    if path.lower().endswith(".hdr"):
        path = path[:-4] + ".img"
    return gdal.Open(path)


def main():
    output_path, reference_path, target_path, mat_path = sys.argv[1:5]
    output = open_raster(output_path)
    reference = open_raster(reference_path)
    target = open_raster(target_path)
    problems = []
    if not np.allclose(output.GetGeoTransform(), reference.GetGeoTransform(), rtol=0, atol=1e-9):
        problems.append("geotransform %s, not %s" % (output.GetGeoTransform(), reference.GetGeoTransform()))
    if not same_projection(output.GetProjection(), reference.GetProjection()):
        problems.append("projection differs")
    for name in ("wavelength", "fwhm"):
        got, want = as_numbers(band_items(output, name)), as_numbers(band_items(target, name))
        if got != want or None in got:
            problems.append("%s %s, not %s" % (name, got, want))
    units = band_items(output, "wavelength_units")
    if units != band_items(target, "wavelength_units") or None in units:
        problems.append("wavelength units %s" % units)
    for b in range(output.RasterCount):
        nodata = output.GetRasterBand(b + 1).GetNoDataValue()
        if nodata is None or not math.isnan(nodata):
            problems.append("band %d nodata %s" % (b + 1, nodata))
    samples = output.ReadAsArray().astype(np.float64)
    registered = sio.loadmat(mat_path)["Quendarix"].transpose(2, 0, 1)
    if samples.shape != registered.shape:
        problems.append("shape %s, not %s" % (samples.shape, registered.shape))
    else:
        missing = np.isnan(samples)
        if not np.array_equal(samples[~missing], registered[~missing].astype(np.float32)):
            problems.append("samples differ from the MAT output")
        if np.any(registered[missing] != 0):
            problems.append("no-data pixels where the MAT output is not 0")
        if not all(np.array_equal(missing[0], missing[b]) for b in range(missing.shape[0])):
            problems.append("no-data pixels differ between bands")
    if problems:
        print("\n".join(problems))
        return 1
    print("ok %d" % int(np.isnan(samples[0]).sum()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
