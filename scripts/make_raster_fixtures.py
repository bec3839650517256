#!/usr/bin/python3
"""Writes the raster fixtures of tests/test_formats_cli.cpp and tests/test_wavelengths_cli.cpp into
tests/fixtures/raster.

Run with Debian's interpreter (it has numpy, scipy, python3-gdal and python3-spectral):
    /usr/bin/python3 scripts/make_raster_fixtures.py [path/to/dristel]
The scene is a 48 x 48 x 6 crop of data/samson.mat. The target is dristel's
output for it (scale 1.25, 30 degrees), converted by scipy and spectral. Every
raster is written by GDAL's Python bindings or by spectral, never by the
programs under test. The files are committed; rerun this only to change them,
and review the diff.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io as sio
import spectral.io.envi as envi
from osgeo import gdal, osr

gdal.UseExceptions()
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "tests", "fixtures", "raster")
WAVELENGTHS = [401.5, 404.7, 407.9, 411.1, 414.3, 417.5]
FWHM = [3.1, 3.2, 3.3, 3.4, 3.5, 3.6]
# A UTM grid of 2 m pixels.
GEOTRANSFORM = (500000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0)


def path(name):
    return os.path.join(OUT, name)


def scene():
    cube = sio.loadmat(os.path.join(ROOT, "data", "samson.mat"))["samson"]
    return np.ascontiguousarray(cube[20:68, 20:68, 0:156:26])  # rows x cols x 6 bands, uint16


def envi_metadata(names=True):
    metadata = {
        "wavelength": [str(w) for w in WAVELENGTHS],
        "fwhm": [str(f) for f in FWHM],
        "wavelength units": "Nanometers",
    }
    if names:
        metadata["band names"] = ["band %d" % b for b in range(len(WAVELENGTHS))]
    return metadata


def save_envi(name, cube, interleave, **extra):
    metadata = envi_metadata()
    metadata.update(extra)
    envi.save_image(path(name + ".hdr"), cube, dtype=cube.dtype, interleave=interleave, ext=".img", force=True,
                    metadata=metadata)


def utm33():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    return srs.ExportToWkt()


def save_geotiff(name, cube, nodata=None):
    rows, cols, bands = cube.shape
    types = {np.dtype("uint16"): gdal.GDT_UInt16, np.dtype("float32"): gdal.GDT_Float32,
             np.dtype("int16"): gdal.GDT_Int16, np.dtype("uint8"): gdal.GDT_Byte, np.dtype("int32"): gdal.GDT_Int32}
    dataset = gdal.GetDriverByName("GTiff").Create(path(name), cols, rows, bands, types[cube.dtype],
                                                   ["COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16",
                                                    "BLOCKYSIZE=16"])
    dataset.SetGeoTransform(GEOTRANSFORM)
    dataset.SetProjection(utm33())
    for b in range(bands):
        band = dataset.GetRasterBand(b + 1)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        band.WriteArray(cube[:, :, b])
    dataset = None


def write_target(dristel):
    work = tempfile.mkdtemp()
    try:
        sio.savemat(os.path.join(work, "scene.mat"), {"scene": scene()}, do_compression=True)
        subprocess.run([dristel, "scene.mat", "1.25", "30"], cwd=work, check=True)
        target = sio.loadmat(os.path.join(work, "dristel_out.mat"))["Quendarix"]
    finally:
        shutil.rmtree(work)
    sio.savemat(path("target.mat"), {"target": target.astype(np.int32)}, do_compression=True)
    save_envi("target", target.astype(np.int32), "bip")


def write_scene_files():
    cube = scene()
    sio.savemat(path("scene.mat"), {"scene": cube}, do_compression=True)
    save_envi("scene", cube, "bil")
    save_geotiff("scene.tif", cube)
    # The scene with a 5-pixel no-data border, the nodata value -9999.
    bordered = cube.astype(np.int16)
    bordered[:5, :, :] = -9999
    bordered[:, -5:, :] = -9999
    save_envi("bordered", bordered, "bsq", **{"data ignore value": "-9999"})
    # Reflectances as fractions.
    save_geotiff("fractions.tif", (cube[:8, :8, :2].astype(np.float32) / 10000.0))


def write_sample_type_files():
    # The scene in each integer type a reader may hold it in: values below
    # zero as int16, a quarter of the scene's range as bytes, and a 32-bit
    # range that only int32 holds.
    cube = scene().astype(np.int32)
    save_geotiff("scene_int16.tif", (cube - 700).astype(np.int16))
    save_geotiff("scene_byte.tif", (cube // 8).astype(np.uint8))
    save_geotiff("scene_int32.tif", cube * 1000)


def write_wavelength_files():
    """The target with its wavelengths in micrometres, and a raster that gives a wavelength for its first band only."""
    target = sio.loadmat(path("target.mat"))["target"]
    metadata = envi_metadata()
    metadata["wavelength"] = ["%g" % (w / 1000.0) for w in WAVELENGTHS]
    metadata["fwhm"] = ["%g" % (f / 1000.0) for f in FWHM]
    metadata["wavelength units"] = "Micrometers"
    envi.save_image(path("target_um.hdr"), target, dtype=target.dtype, interleave="bsq", ext=".img", force=True,
                    metadata=metadata)
    small = scene()[:4, :5, :2].astype(np.int16)
    envi.save_image(path("one_wavelength.hdr"), small, dtype=small.dtype, interleave="bsq", ext=".img", force=True,
                    metadata={"wavelength": ["401.5"], "wavelength units": "Nanometers"})


def write_broken_files():
    small = scene()[:4, :5, :2].astype(np.int16)
    # A header whose data file is missing.
    save_envi("no_data_file", small, "bsq")
    os.remove(path("no_data_file.img"))
    # A data file shorter than its header announces.
    save_envi("short", small, "bsq")
    with open(path("short.img"), "r+b") as data:
        data.truncate(small.nbytes - 6)
    # An interleave and a data type that ENVI does not know.
    for name, key, value in [("bad_interleave", "interleave", "bsx"), ("bad_type", "data type", "99")]:
        save_envi(name, small, "bsq")
        with open(path(name + ".hdr")) as header:
            lines = header.read().splitlines()
        lines = [key + " = " + value if line.split("=")[0].strip() == key else line for line in lines]
        with open(path(name + ".hdr"), "w") as header:
            header.write("\n".join(lines) + "\n")
    # Complex samples (ENVI data type 6).
    save_envi("complex", (small + 1j * small).astype(np.complex64), "bsq")
    # A GeoTIFF cut inside its tiles.
    save_geotiff("cut.tif", scene()[:32, :32, :2])
    with open(path("cut.tif"), "r+b") as tif:
        tif.truncate(os.path.getsize(path("cut.tif")) - 600)


def main():
    dristel = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "dristel", "dristel")
    os.makedirs(OUT, exist_ok=True)
    write_scene_files()
    write_sample_type_files()
    write_target(dristel)
    write_wavelength_files()
    write_broken_files()


if __name__ == "__main__":
    main()
