#!/bin/bash
# The georeferenced pairs of the --geo tests, in tests/fixtures/geo/, cut and
# warped by GDAL's own tools from a GeoTIFF of the bundled scene (two bands on
# a UTM zone 33 grid of 2 m pixels, written by GDAL's Python bindings):
#   reference.tif        the scene's window at column 0, row 0, 80 x 80 pixels
#   target.tif           its window at column 14, row 10, 80 x 80 (72 % overlap)
#   target_4m.tif        target.tif resampled to 4 m pixels (gdalwarp -tr)
#   target_utm34.tif     target.tif reprojected to UTM zone 34 (gdalwarp -t_srs)
#   target_no_geo.tif    target.tif without its geotransform and projection
#   target_far.tif       target.tif moved 10 km east (no overlap)
#   target_sliver.tif    the window at column 60, row 0, 20 x 80 (an overlap of 80 x 20)
# Run with Debian's interpreter and tools: scripts/make_geo_fixtures.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/tests/fixtures/geo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
/usr/bin/python3 - "$root/data/samson.mat" "$work/scene.tif" <<'PY'
import sys
import numpy as np
import scipy.io as sio
from osgeo import gdal, osr
gdal.UseExceptions()
cube = sio.loadmat(sys.argv[1])["samson"][:, :, [30, 110]]
srs = osr.SpatialReference()
srs.ImportFromEPSG(32633)
dataset = gdal.GetDriverByName("GTiff").Create(sys.argv[2], cube.shape[1], cube.shape[0], 2, gdal.GDT_UInt16)
dataset.SetGeoTransform((690000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0))
dataset.SetProjection(srs.ExportToWkt())
for b in range(2):
    dataset.GetRasterBand(b + 1).WriteArray(cube[:, :, b])
dataset = None
PY
options=(-q -co COMPRESS=DEFLATE -co PREDICTOR=2)
gdal_translate "${options[@]}" -srcwin 0 0 80 80 "$work/scene.tif" "$out/reference.tif"
gdal_translate "${options[@]}" -srcwin 14 10 80 80 "$work/scene.tif" "$out/target.tif"
gdal_translate "${options[@]}" -srcwin 60 0 20 80 "$work/scene.tif" "$out/target_sliver.tif"
gdalwarp "${options[@]}" -overwrite -tr 4 4 -r average "$out/target.tif" "$out/target_4m.tif"
gdalwarp "${options[@]}" -overwrite -t_srs EPSG:32634 -r cubic -ot Float32 -dstnodata nan "$out/target.tif" \
  "$out/target_utm34.tif"
gdal_translate "${options[@]}" -a_ullr 700028 4099980 700188 4099820 "$out/target.tif" "$out/target_far.tif"
gdal_translate "${options[@]}" "$out/target.tif" "$out/target_no_geo.tif"
gdal_edit.py -unsetgt -a_srs "" "$out/target_no_geo.tif"
rm -f "$out"/*.aux.xml
