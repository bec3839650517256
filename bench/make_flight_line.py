#!/usr/bin/python3
"""Writes a textured int16 GeoTIFF scene for the timing of large runs:
make_flight_line.py ROWS COLS BANDS OUT.tif [--seed N]

A smooth random texture at three scales for each of four endmembers, mixed
through their spectra and written a band at a time, so that no array of the
whole cube is held. Unlike make_cube's stripes, the scene has no period that
a decimated search could take for another grid step. dristel makes the
target from it (dristel --output tgt.tif OUT.tif 0.8 10).
"""
import argparse

import numpy as np
from osgeo import gdal
from scipy.ndimage import gaussian_filter


def abundances(rows, cols, rng, endmembers=4):
    maps = np.empty((endmembers, rows, cols), dtype=np.float32)
    for k in range(endmembers):
        field = np.zeros((rows, cols))
        for sigma, weight in ((24.0, 1.0), (6.0, 0.6), (1.5, 0.3)):
            field += weight * sigma * gaussian_filter(rng.standard_normal((rows, cols)), sigma, mode="wrap")
        maps[k] = field
    maps = np.exp(maps - maps.max(axis=0, keepdims=True))
    maps /= maps.sum(axis=0, keepdims=True)
    return maps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("rows", type=int)
    parser.add_argument("cols", type=int)
    parser.add_argument("bands", type=int)
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=27)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    maps = abundances(args.rows, args.cols, rng)
    texture = (1.0 + 0.05 * rng.standard_normal((args.rows, args.cols))).astype(np.float32)
    wavelength = np.linspace(0.0, 1.0, args.bands)
    spectra = [0.2 + np.exp(-((wavelength - rng.uniform(0.1, 0.9)) / rng.uniform(0.1, 0.4)) ** 2)
               for _ in range(maps.shape[0])]
    driver = gdal.GetDriverByName("GTiff")
    out = driver.Create(args.out, args.cols, args.rows, args.bands, gdal.GDT_Int16,
                        ["TILED=YES", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER", "NUM_THREADS=ALL_CPUS",
                         "INTERLEAVE=BAND"])
    # Band-interleaved, since the bands are written one at a time: into pixel-
    # interleaved tiles every band would rewrite every compressed tile.
    for b in range(args.bands):
        band = sum(float(spectra[k][b]) * maps[k] for k in range(maps.shape[0])) * texture
        out.GetRasterBand(b + 1).WriteArray(np.round(2500.0 * band).astype(np.int16))
    out = None


if __name__ == "__main__":
    main()
